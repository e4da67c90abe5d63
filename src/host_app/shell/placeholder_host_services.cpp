/*
 * Implements the host's service interfaces with fixed answers. Coroutine methods finish without
 * waiting on anything, and they either drop their arguments or echo a few fields back. State
 * streams come from deliveringOnce(), permission answers from unknownState(). No method here keeps
 * anything between calls, so there is no required order.
 */
#include "host_app/shell/placeholder_host_services.h"

namespace norvane {

namespace {

// A stream that has `value` queued and is already ended, so a late reader still gets it.
template <class T>
typename Broadcaster<T>::Subscription deliveringOnce(const T& value) {
  // The broadcaster is local, so its destruction on return is what ends the stream; the value
  // already queued stays readable through the subscription.
  Broadcaster<T> broadcaster(1);
  return broadcaster.subscribeWith(value);
}

PermissionState unknownState(PermissionKind kind) {
  return PermissionState{kind, PermissionAuthorizationState::unknown, std::nullopt};
}

}  // namespace

namespace placeholder_detail {

// Agrees with captureState(), so a caller that polls and one that subscribes see the same state.
Broadcaster<CaptureState>::Subscription CaptureEngine::stateChanges() {
  return deliveringOnce(CaptureState::stopped);
}

Broadcaster<EncoderState>::Subscription EncoderPipeline::stateChanges() {
  return deliveringOnce(EncoderState::idle);
}

}  // namespace placeholder_detail

asio::awaitable<void> PlaceholderHostServices::prepareSession(Uuid, WebRTCSessionRole) {
  co_return;
}

// Only two fields are filled in; the rest of the message keeps its default values. The session
// identifier is echoed so that the caller can match the offer to its request.
asio::awaitable<SessionOfferMessage> PlaceholderHostServices::createOffer(
    Uuid sessionID, StreamQualityPreset qualityPreset, std::optional<std::string>) {
  SessionOfferMessage offer;
  offer.sessionID = sessionID;
  offer.qualityPreset = qualityPreset;
  co_return offer;
}

asio::awaitable<SessionAnswerMessage> PlaceholderHostServices::applyRemoteOffer(
    SessionOfferMessage offer) {
  SessionAnswerMessage answer;
  answer.sessionID = offer.sessionID;
  co_return answer;
}

asio::awaitable<void> PlaceholderHostServices::applyRemoteAnswer(SessionAnswerMessage) {
  co_return;
}

asio::awaitable<void> PlaceholderHostServices::addRemoteCandidate(ICECandidateMessage) {
  co_return;
}

asio::awaitable<void> PlaceholderHostServices::closeSession() {
  co_return;
}

asio::awaitable<void> PlaceholderHostServices::sendInputCommand(InputCommandMessage) {
  co_return;
}

// Each call builds a new stream, so every subscriber receives idle, however many came before.
EventStream<ConnectionState> PlaceholderHostServices::connectionStateUpdates() {
  return deliveringOnce(ConnectionState::idle);
}

EventStream<DataChannelState> PlaceholderHostServices::dataChannelStateUpdates() {
  return deliveringOnce(DataChannelState::closed);
}

// Completes normally although nothing is sent, so the caller sees success whatever connection it
// names.
asio::awaitable<void> PlaceholderHostServices::sendSignalingMessage(VersionedSignalingMessage,
                                                                    std::optional<std::uint64_t>) {
  co_return;
}

asio::awaitable<void> PlaceholderHostServices::sendAnswer(const SessionAnswerMessage&,
                                                          const ClientIdentity&,
                                                          std::optional<std::uint64_t>) {
  co_return;
}

// Reports four kinds in a fixed order, each with the same answer refreshState() would give for it.
asio::awaitable<std::vector<PermissionState>> PlaceholderHostServices::currentStates() {
  co_return std::vector<PermissionState>{
      unknownState(PermissionKind::screenRecording), unknownState(PermissionKind::accessibility),
      unknownState(PermissionKind::localNetwork), unknownState(PermissionKind::microphone)};
}

asio::awaitable<PermissionState> PlaceholderHostServices::refreshState(PermissionKind kind) {
  co_return unknownState(kind);
}

// Does the same as refreshState(): no prompt is shown, and asking does not change later answers.
asio::awaitable<PermissionState> PlaceholderHostServices::requestPermission(PermissionKind kind) {
  co_return unknownState(kind);
}

// The command is discarded, and awaiting this returns without an error.
asio::awaitable<void> PlaceholderHostServices::inject(InputCommand) {
  co_return;
}

asio::awaitable<void> PlaceholderHostServices::perform(ShortcutCommand) {
  co_return;
}

}  // namespace norvane
