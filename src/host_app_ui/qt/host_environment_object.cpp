/*
 * Gives QML one object through which it shows and controls the host. Observables on the core feed
 * bridges, which map a value there and bring it to the GUI thread, where it is stored in a field
 * and its change signal sent. User actions go the other way: they are posted to the core without
 * waiting, and a changed value comes back over its bridge. Slow work such as the Tailscale lookup
 * and the log export runs on the background executor and returns through postToGui. The fields
 * belong to the GUI thread, so code running elsewhere must hop there before touching them.
 */
#include "host_app_ui/qt/host_environment_object.h"
#include "host_app/session/host_session_coordinator.h"

#include <stdlib.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QQmlEngine>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

#include <asio/post.hpp>

#include "async/executors.h"
#include "capture_engine/screen_capture_engine.h"
#include "diagnostics/event_log_export_service.h"
#include "diagnostics/in_memory_event_log_store.h"
#include "encode_engine/libav_video_encoder.h"
#include "host_app/linux/network_interfaces.h"
#include "host_app/linux/performance_monitors.h"
#include "host_app/services/host_file_transfer_settings_store.h"
#include "host_app/services/host_file_transfer_store.h"
#include "host_app/services/host_settings_store.h"
#include "host_app/shell/discovery_advertiser_view_model.h"
#include "host_app/shell/host_action_queue.h"
#include "host_app/shell/host_app_environment.h"
#include "host_app/shell/host_permissions_view_model.h"
#include "host_app/shell/trust_prompt_controller.h"
#include "host_app/streaming/host_streaming_coordinator.h"
#include "host_app_ui/models/host_diagnostics_view_model.h"
#include "host_app_ui/models/host_menu_bar_content.h"
#include "host_app_ui/models/host_paired_devices_view_model.h"
#include "host_app_ui/qt/diagnostics_view_model_qt.h"
#include "host_app_ui/qt/paired_devices_view_model_qt.h"
#include "host_app_ui/qt/permissions_view_model_qt.h"
#include "host_app_ui/qt/qt_values.h"
#include "logging/logger.h"
#include "permissions/trusted_peer_store.h"
#include "platform_linux/scheduling/realtime_run_limit.h"
#include "shared_utilities/private_files.h"
#include "transport/webrtc_session_manager.h"

namespace norvane {

namespace {

// QML's null: an absent value the views test with `=== null`.
QVariant null() {
  // A default QVariant would reach QML as undefined, which fails a `=== null` test; a variant
  // holding nullptr arrives as a real null.
  return QVariant::fromValue(nullptr);
}

// An empty string that is present stays text; null stands just for an absent value. It also serves
// directly as the mapping step of several bridges.
QVariant optionalText(const std::optional<std::string>& value) {
  return value ? QVariant(qt_values::text(*value)) : null();
}

// std::visit wants an overload for each state, so a state added to the variant stops the build
// here until it is given a name.
QString advertiserStatusName(const DiscoveryAdvertiserStatus& status) {
  struct Names {
    QString operator()(const DiscoveryAdvertiserStatus::Stopped&) const { return "stopped"; }
    QString operator()(const DiscoveryAdvertiserStatus::Starting&) const { return "starting"; }
    QString operator()(const DiscoveryAdvertiserStatus::Advertised&) const { return "advertised"; }
    QString operator()(const DiscoveryAdvertiserStatus::Failed&) const { return "failed"; }
  };
  return std::visit(Names{}, status.value);
}

// States other than Failed give an empty string, so the reason clears by itself when the
// advertiser moves on from a failure.
QString failureReasonOf(const DiscoveryAdvertiserStatus& status) {
  const auto* failed = std::get_if<DiscoveryAdvertiserStatus::Failed>(&status.value);
  return failed ? qt_values::text(failed->reason) : QString();
}

// With the prompt's one-time code, which the window shows for approving by URL.
QVariant trustPromptValue(const std::optional<TrustPrompt>& prompt,
                          const std::optional<std::string>& code) {
  // Without a prompt the code is ignored, so a leftover one does not reach the views.
  if (!prompt) return null();
  return QVariantMap{{"id", qt_values::uuid(prompt->id)},
                     {"displayName", qt_values::text(prompt->displayName)},
                     {"fingerprint", qt_values::text(prompt->fingerprint)},
                     {"code", optionalText(code)},
                     {"followsWithdrawn", prompt->followsWithdrawn}};
}

// Milliseconds since the epoch, the scale of QML's Date.now().
QVariant deadlineValue(const std::optional<Date>& deadline) {
  // The factor turns seconds into milliseconds: 1700000000.5 s becomes 1700000000500. It stays a
  // double because that count does not fit in a 32-bit int.
  return deadline ? QVariant(deadline->unixSeconds() * 1000.0) : null();
}

QVariant filePromptValue(const std::optional<HostIncomingTransferPrompt>& prompt) {
  if (!prompt) return null();
  // The size goes over as a double, the number type of JavaScript, which is exact for whole
  // numbers up to 2^53.
  return QVariantMap{{"id", qt_values::uuid(prompt->id)},
                     {"fileName", qt_values::text(prompt->fileName)},
                     {"fileSize", double(prompt->fileSize)},
                     {"destinationDescription", qt_values::text(prompt->destinationDescription)}};
}

// A prompt id from the views matches when it names the same UUID (either case).
template <class Prompt>
bool isPending(const std::optional<Prompt>& pending, const std::string& promptId) {
  // An empty id names no particular prompt and counts as a match, whatever is pending. An id that
  // is not a UUID matches nothing, and neither does a valid one while no prompt is pending.
  if (promptId.empty()) return true;
  const auto wanted = Uuid::fromString(promptId);
  return pending && wanted && pending->id == *wanted;
}

// The services the diagnostics snapshot reads, each on the core where its values live.
struct PipelineSources {
  // The services are held by shared ownership, so a copy of this struct inside a queued task or a
  // bridge keeps them alive without needing the QML object.
  std::shared_ptr<ScreenCaptureEngine> capture;
  std::shared_ptr<LibavVideoEncoder> encoder;
  std::shared_ptr<WebRTCSessionManager> session;
  std::shared_ptr<HostStreamingCoordinator> streaming;

  // Must run on the core; followPipeline calls it as a mapping step and refreshPipeline from a
  // posted task. Building the whole map in one call keeps the capture, encoder, session and
  // streaming values from the same moment together. Absent optionals become null, so the views can
  // tell "not configured" from zero.
  QVariantMap snapshot() const {
    const auto c = capture->diagnostics();
    const auto e = encoder->encoderDiagnostics();
    const auto s = streaming->streamDiagnostics();
    return QVariantMap{
        {"captureState", qt_values::text(rawValue(capture->captureState()))},
        {"capturedFrames", double(c.capturedFrames)},
        {"droppedFrames", double(c.droppedFrames)},
        {"streamRestarts", double(c.streamRestarts)},
        {"currentDisplayID", optionalText(c.currentDisplayID)},
        {"encoderState", qt_values::text(rawValue(encoder->encoderState()))},
        {"encodedFrames", double(e.encodedFrames)},
        {"keyframes", double(e.keyframes)},
        {"encodeErrors", double(e.encodeErrors)},
        {"configuredCodec",
         e.configuredCodec ? QVariant(qt_values::text(rawValue(*e.configuredCodec))) : null()},
        {"configuredBitrate", e.configuredBitrate ? QVariant(*e.configuredBitrate) : null()},
        {"connectionState", qt_values::text(rawValue(session->connectionState()))},
        {"peerConnectionState", qt_values::text(rawValue(session->peerConnectionState()))},
        {"dataChannelState", qt_values::text(rawValue(session->dataChannelState()))},
        {"streamingPhase", qt_values::text(rawValue(streaming->phase()))},
        {"framesSent", double(s.framesSent)},
        {"bytesSent", double(s.bytesSent)},
    };
  }
};

// Unset, empty and relative values are refused: an empty one fails because its first character is
// the terminator, not '/'. With /run/user/1000 the result is /run/user/1000/norvane-host/exports.
// The folder is not created here; exportEventLog sees to that.
std::optional<std::filesystem::path> runtimeExportDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return std::nullopt;
  return std::filesystem::path(runtime) / "norvane-host" / "exports";
}

// A fresh folder only this user can enter, for a session without a runtime directory.
std::optional<std::filesystem::path> makePrivateTemporaryDirectory() {
  // The error_code overload turns a missing temporary directory into an empty result instead of an
  // exception on the GUI thread.
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string;
  // after the call it holds the path of the folder that was made.
  std::string pattern = (base / "norvane-host-exports-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::nullopt;  // mkdtemp makes it 0700
  return std::filesystem::path(pattern);
}

// Blocks its caller until the user closes the dialog, while a nested event loop keeps delivering
// other events. Cancelling gives an empty result.
std::optional<QString> chooseFolderInDialog() {
  QFileDialog dialog(nullptr, QString::fromUtf8(HostEnvironmentObject::kChooseFolderTitle));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // Qt's own dialog, so that the message can be shown in it.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setLabelText(QFileDialog::Accept,
                      QString::fromUtf8(HostEnvironmentObject::kChooseFolderTitle));
  // Qt's own dialog lays its widgets out in a grid. Row index rowCount() is the first free row
  // (with 3 rows, index 3), so the message lands below the rest and spans the full width. If the
  // layout is of another kind, the dialog simply opens without the message.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    grid->addWidget(new QLabel(QString::fromUtf8(HostEnvironmentObject::kChooseFolderMessage)),
                    grid->rowCount(), 0, 1, grid->columnCount());
  }
  dialog.setWindowModality(Qt::ApplicationModal);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

}  // namespace

// The environment must not be null, as the initializers use it at once. They read the members
// environment_, options_ and core_, not the parameters they were moved from, so those members must
// be declared ahead of the ones built from them. Fields that can be absent start as null(), so a
// view that binds before the first value arrives sees null and not undefined.
HostEnvironmentObject::HostEnvironmentObject(std::shared_ptr<HostAppEnvironment> environment,
                                             HostEnvironmentObjectOptions options, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      core_(environment_->mainExecutor().executor()),
      options_(std::move(options)),
      exportDirectory_(options_.exportDirectory ? options_.exportDirectory
                                                : runtimeExportDirectory()),
      permissions_(
          std::make_unique<PermissionsViewModelQt>(environment_->permissionsViewModel(), core_)),
      connectedClientName_(null()),
      errorMessage_(null()),
      advertiserErrorMessage_(null()),
      hostName_(qt_values::text(HostAppEnvironment::currentHostDisplayName())),
      appVersion_(QString::fromUtf8(HostAppEnvironment::kAppVersion)),
      isSandboxedDistribution_(environment_->runtimePolicy().isSandboxedDistribution),
      pendingTrustPrompt_(null()),
      pendingTrustPromptDeadline_(null()),
      pendingFilePrompt_(null()) {
  // QML must not take the permissions binding for its own: this object owns it.
  QQmlEngine::setObjectOwnership(permissions_.get(), QQmlEngine::CppOwnership);
  // A key that was never stored is left out of the map, so it stays distinct from a stored false.
  for (const char* key : kWindowPreferenceKeys) {
    if (auto value = environment_->settings()->boolean(key)) settings_.insert(key, *value);
  }
  // Called for its side effect: it fills lanAddress_ before a view can read it.
  localIPv4Address();
  follow();
  followSettings();
  followPrompts();
  followPipeline();
}

HostEnvironmentObject::~HostEnvironmentObject() {
  bridges_.clear();  // no value arrives while the members go
}

// Joins one observable to one field. `mapOnCore` makes the value on the core, and the last lambda
// stores it in the field on the GUI thread and hands over the change signal. T is deduced from the
// field, and the mapped value must convert to it. Capturing `this` works because the bridges sit
// in bridges_, which the destructor empties first.
template <class Subscribe, class MapOnCore, class T>
void HostEnvironmentObject::bind(Subscribe subscribe, MapOnCore mapOnCore,
                                 T HostEnvironmentObject::*field,
                                 void (HostEnvironmentObject::*changed)()) {
  bridges_.push_back(ObservableBridge::followMapped(
      core_, this, std::move(subscribe), std::move(mapOnCore), [this, field, changed](T value) {
        qt_values::assign(this, this->*field, std::move(value), changed);
      }));
}

void HostEnvironmentObject::follow() {
  using Self = HostEnvironmentObject;
  // Captured by copy in the lambdas below, because the bridges keep those lambdas long after this
  // local is gone.
  auto coordinator = environment_->sessionCoordinator();
  bind([coordinator] { return coordinator->phaseUpdates(); },
       [](SessionPhase p) { return qt_values::text(rawValue(p)); }, &Self::phase_,
       &Self::phaseChanged);
  bind([coordinator] { return coordinator->connectedClientNameUpdates(); }, optionalText,
       &Self::connectedClientName_, &Self::connectedClientNameChanged);
  bind([coordinator] { return coordinator->errorMessageUpdates(); }, optionalText,
       &Self::errorMessage_, &Self::errorMessageChanged);
  auto advertiser = environment_->discoveryAdvertiserViewModel();
  bind([advertiser] { return advertiser->statusUpdates(); }, advertiserStatusName,
       &Self::advertiserStatus_, &Self::advertiserStatusChanged);
  bind([advertiser] { return advertiser->errorMessageUpdates(); }, optionalText,
       &Self::advertiserErrorMessage_, &Self::advertiserErrorMessageChanged);
  // A second subscription to the status, since one bridge fills one field. Name and reason
  // therefore arrive as two changes, and a view may briefly see "failed" before its reason.
  bind([advertiser] { return advertiser->statusUpdates(); }, failureReasonOf,
       &Self::advertiserFailureReason_, &Self::advertiserFailureReasonChanged);

  auto performance = environment_->performanceStateController();
  bind([performance] { return performance->thermalStateUpdates(); },
       [](AppThermalState s) { return qt_values::text(rawValue(s)); }, &Self::thermalState_,
       &Self::thermalStateChanged);
  // One profile feeds two fields, the frame rate here and the bitrate limit below, each with its
  // own signal.
  bind([performance] { return performance->profileUpdates(); },
       [](const StreamingPerformanceProfile& p) { return int(p.targetFrameRate); },
       &Self::targetFrameRate_, &Self::targetFrameRateChanged);
  bind([performance] { return performance->profileUpdates(); },
       [](const StreamingPerformanceProfile& p) { return int(p.maxBitrateKbps); },
       &Self::maxBitrateKbps_, &Self::maxBitrateKbpsChanged);

  auto modes = environment_->sessionModeController();
  bind([modes] { return modes->modeUpdates(); },
       [](SessionControlMode m) { return qt_values::text(rawValue(m)); }, &Self::sessionMode_,
       &Self::sessionModeChanged);
}

void HostEnvironmentObject::followSettings() {
  using Self = HostEnvironmentObject;
  // These flags need no conversion, but bind wants a mapping step, so this one passes the value
  // through.
  const auto same = [](bool value) { return value; };
  // The environment's own published flags; it outlives this object (the application owns both).
  auto* env = environment_.get();
  bind([env] { return env->startAtLoginEnabled().subscribe(); }, same, &Self::startAtLoginEnabled_,
       &Self::startAtLoginEnabledChanged);
  bind([env] { return env->manualLowPowerModeEnabled().subscribe(); }, same,
       &Self::manualLowPowerModeEnabled_, &Self::manualLowPowerModeEnabledChanged);
  bind([env] { return env->keepAwakeEnabled().subscribe(); }, same, &Self::keepAwakeEnabled_,
       &Self::keepAwakeEnabledChanged);
  bind([env] { return env->terminalModeEnabled().subscribe(); }, same, &Self::terminalModeEnabled_,
       &Self::terminalModeEnabledChanged);

  auto files = environment_->fileTransferSettings();
  bind([files] { return files->isEnabledUpdates(); }, same, &Self::fileTransferEnabled_,
       &Self::fileTransferEnabledChanged);
  bind([files] { return files->requireConfirmationUpdates(); }, same,
       &Self::fileTransferRequireConfirmation_, &Self::fileTransferRequireConfirmationChanged);
  bind([files] { return files->maxFileSizeMBUpdates(); },
       [](std::int64_t megabytes) { return int(megabytes); }, &Self::fileTransferMaxFileSizeMB_,
       &Self::fileTransferMaxFileSizeMBChanged);
  // The number that comes with a change is ignored; it just triggers a fresh read of the name,
  // which happens in the mapping step and so on the core.
  bind(
      [files] { return files->changes(); },
      [files](std::uint64_t) { return qt_values::text(files->effectiveSaveLocationDisplayName()); },
      &Self::saveLocationDisplayName_, &Self::saveLocationDisplayNameChanged);
}

void HostEnvironmentObject::followPrompts() {
  using Self = HostEnvironmentObject;
  auto prompts = environment_->trustPrompts();
  // Read on the core, where the controller sets the code before it publishes the prompt.
  bind([prompts] { return prompts->pendingTrustPrompt().subscribe(); },
       [prompts](const std::optional<TrustPrompt>& prompt) {
         return trustPromptValue(prompt, prompts->oneTimeCode());
       },
       &Self::pendingTrustPrompt_, &Self::pendingTrustPromptChanged);
  // The deadline has its own bridge, so views must not count on the prompt and its deadline
  // changing in the same step.
  bind([prompts] { return prompts->pendingTrustPromptDeadline().subscribe(); }, deadlineValue,
       &Self::pendingTrustPromptDeadline_, &Self::pendingTrustPromptDeadlineChanged);
  auto transfers = environment_->fileTransferStore();
  bind([transfers] { return transfers->pendingPromptUpdates(); }, filePromptValue,
       &Self::pendingFilePrompt_, &Self::pendingFilePromptChanged);
}

void HostEnvironmentObject::followPipeline() {
  using Self = HostEnvironmentObject;
  // Both lambdas below take their own copy of this struct, so the snapshot does not reach through
  // this object from the core.
  const PipelineSources sources{environment_->captureEngine(), environment_->encoderPipeline(),
                                environment_->webRTCSessionManager(),
                                environment_->streamingCoordinator()};
  // The coordinator publishes its diagnostics every 0.5 s while it coordinates a stream; each
  // publication refreshes the whole snapshot, read together on the core.
  auto streaming = sources.streaming;
  bind([streaming] { return streaming->streamDiagnosticsUpdates(); },
       [sources](const StreamDiagnostics&) { return sources.snapshot(); }, &Self::pipeline_,
       &Self::pipelineChanged);
  // The periodic publications stop along with the stream, so a phase change refreshes the snapshot
  // too; otherwise the views would keep the last values from while it was running. Both bridges
  // write the same field.
  bind([streaming] { return streaming->phaseUpdates(); },
       [sources](HostStreamingCoordinator::StreamingPhase) { return sources.snapshot(); },
       &Self::pipeline_, &Self::pipelineChanged);
}

// Can be called from any thread. The target is tested inside the queued call, on the thread where
// the object is also destroyed, so it cannot vanish between the test and the use.
void HostEnvironmentObject::postToGui(QPointer<HostEnvironmentObject> target,
                                      std::function<void(HostEnvironmentObject&)> f) {
  // Posted to the application object, which outlives this one; the pointer is checked there.
  auto* app = QCoreApplication::instance();
  // Without an application object there is no event loop to deliver to, and the call is dropped.
  if (!app) return;
  // The queued connection defers `f` even when the caller is already on the GUI thread, so it runs
  // after the caller has returned.
  QMetaObject::invokeMethod(
      app,
      [target, f = std::move(f)] {
        if (target) f(*target);
      },
      Qt::QueuedConnection);
}

QObject* HostEnvironmentObject::permissionsViewModel() const {
  return permissions_.get();
}

// Reads the network interfaces afresh on each call, on the calling thread, and updates the
// property along with the returned value. With no suitable address both are empty strings.
QString HostEnvironmentObject::localIPv4Address() {
  auto address = HostMenuBarContent::preferredLANAddress(readInterfaceEntries());
  qt_values::assign(this, lanAddress_, address ? qt_values::text(*address) : QString(),
                    &HostEnvironmentObject::lanAddressChanged);
  return lanAddress_;
}

// A `perform` given in the options takes the place of the action queue. Either way the task holds
// its own copy of what it needs and not `this`, so an action already posted still runs if this
// object goes away.
void HostEnvironmentObject::perform(HostAction action) {
  if (options_.perform) {
    postToCore(core_, [perform = options_.perform, action] { perform(action); });
    return;
  }
  postToCore(core_, [queue = environment_->actionQueue(), action] { queue->submit(action); });
}

void HostEnvironmentObject::startHost() {
  perform(HostAction::start);
}
void HostEnvironmentObject::stopHost() {
  perform(HostAction::stop);
}
void HostEnvironmentObject::restartHost() {
  perform(HostAction::restart);
}

void HostEnvironmentObject::hideWindow() {
  if (options_.hideWindow) options_.hideWindow();
}

// The work makes three hops: the lookup in the background, the signal on the GUI thread, then the
// advertiser's update on the core. The last is posted from the second, so if this object is gone
// by then, the advertiser is not updated either. The weak pointer keeps a slow lookup from
// prolonging the advertiser's life.
void HostEnvironmentObject::lookupTailscale() {
  asio::post(environment_->backgroundExecutor(),
             [target = QPointer(this), lookup = environment_->tailscaleLookup(),
              advertiser = std::weak_ptr(environment_->discoveryAdvertiserViewModel())] {
               const auto info = getTailscaleConnectionInfo(lookup);
               postToGui(target, [info, advertiser](HostEnvironmentObject& self) {
                 // When nothing is found these stay empty and are still passed on, so the
                 // advertiser hears of a missing Tailscale connection as well as a present one.
                 std::optional<std::string> hostname, ip;
                 QVariant value = null();
                 if (info) {
                   hostname = info->dnsName;
                   ip = info->ipAddress;
                   value = QVariantMap{{"ipAddress", qt_values::text(info->ipAddress)},
                                       {"dnsName", optionalText(info->dnsName)}};
                 }
                 emit self.tailscaleLookedUp(value);
                 postToCore(self.core_, [advertiser, hostname, ip]() -> asio::awaitable<void> {
                   if (auto model = advertiser.lock())
                     co_await model->updateTailscaleIdentity(hostname, ip);
                 });
               });
             });
}

void HostEnvironmentObject::resolveTrustPrompt(bool approved, const QString& promptId) {
  // Only the prompt the view showed: an answer without its id, or with an old one, settles
  // nothing.
  const auto id = Uuid::fromString(promptId.toStdString());
  if (!id) return;
  // The weak pointer lets the environment go while the task waits, in which case the answer is
  // dropped. The id travels along, because the pending prompt may have changed by the time this
  // runs.
  postToCore(core_, [weak = std::weak_ptr(environment_), approved, id = *id] {
    if (auto env = weak.lock()) env->resolveTrustPrompt(approved, id);
  });
}

void HostEnvironmentObject::resolveFilePrompt(bool approved, const QString& promptId) {
  postToCore(core_,
             [store = environment_->fileTransferStore(), approved, id = promptId.toStdString()] {
               // Compared on the core when the task runs, not at the click. If prompt A has given
               // way to prompt B meanwhile, an answer carrying A's id is dropped and B stays open.
               if (isPending(store->pendingPrompt(), id)) store->resolvePrompt(approved);
             });
}

// Text that is not the raw value of a mode is ignored. The field is not written here: the new mode
// comes back over the bridge set up in follow(), so the views show what the core took on.
void HostEnvironmentObject::setSessionMode(const QString& mode) {
  const auto parsed = enumFromRawValue<SessionControlMode>(mode.toStdString());
  if (!parsed) return;
  postToCore(core_, [weak = std::weak_ptr(environment_), mode = *parsed] {
    if (auto env = weak.lock()) env->setSessionMode(mode);
  });
}

// As with the setters below, the property does not change at once; it follows when the environment
// publishes its flag to the bridge from followSettings.
void HostEnvironmentObject::setStartAtLogin(bool enabled) {
  postToCore(core_, [weak = std::weak_ptr(environment_), enabled] {
    if (auto env = weak.lock()) env->setStartAtLogin(enabled);
  });
}

void HostEnvironmentObject::setManualLowPowerModeEnabled(bool enabled) {
  postToCore(core_, [weak = std::weak_ptr(environment_), enabled] {
    if (auto env = weak.lock()) env->setManualLowPowerModeEnabled(enabled);
  });
}

void HostEnvironmentObject::setKeepAwakeEnabled(bool enabled) {
  postToCore(core_, [weak = std::weak_ptr(environment_), enabled] {
    if (auto env = weak.lock()) env->setKeepAwakeEnabled(enabled);
  });
}

void HostEnvironmentObject::setTerminalModeEnabled(bool enabled) {
  postToCore(core_, [weak = std::weak_ptr(environment_), enabled] {
    if (auto env = weak.lock()) env->setTerminalModeEnabled(enabled);
  });
}

void HostEnvironmentObject::refreshStartAtLoginState() {
  postToCore(core_, [weak = std::weak_ptr(environment_)] {
    if (auto env = weak.lock()) env->refreshStartAtLoginState();
  });
}

void HostEnvironmentObject::refreshThermalState() {
  postToCore(core_, [monitor = environment_->thermalMonitor()] { monitor->refresh(); });
}

void HostEnvironmentObject::refreshSystemLowPowerMode() {
  postToCore(core_, [service = environment_->lowPowerModeService()] { service->reread(); });
}

void HostEnvironmentObject::setFileTransferEnabled(bool enabled) {
  postToCore(core_, [files = environment_->fileTransferSettings(), enabled] {
    files->setEnabled(enabled);
  });
}

void HostEnvironmentObject::setFileTransferRequireConfirmation(bool enabled) {
  postToCore(core_, [files = environment_->fileTransferSettings(), enabled] {
    files->setRequireConfirmation(enabled);
  });
}

void HostEnvironmentObject::setFileTransferMaxFileSizeMB(int megabytes) {
  postToCore(core_, [files = environment_->fileTransferSettings(), megabytes] {
    files->setMaxFileSizeMB(megabytes);
  });
}

// Runs on the GUI thread and waits for the user's choice. Cancelling, or an empty path, leaves the
// stored location as it was.
void HostEnvironmentObject::chooseSaveLocation() {
  const auto chosen = options_.chooseFolder ? options_.chooseFolder() : chooseFolderInDialog();
  if (!chosen || chosen->isEmpty()) return;
  const std::filesystem::path folder = chosen->toStdString();
  postToCore(core_, [files = environment_->fileTransferSettings(), folder] {
    files->setSaveLocation(folder, folder.string());
  });
}

// Fetches a snapshot on demand, for the times when no stream is running and the bridges bring
// nothing new.
void HostEnvironmentObject::refreshPipeline() {
  const PipelineSources sources{environment_->captureEngine(), environment_->encoderPipeline(),
                                environment_->webRTCSessionManager(),
                                environment_->streamingCoordinator()};
  postToCore(core_, [sources, target = QPointer(this)] {
    // The capture is evaluated here on the core, before the hop; moving the snapshot() call into
    // the lambda's body would read the services from the GUI thread.
    postToGui(target, [snapshot = sources.snapshot()](HostEnvironmentObject& self) {
      qt_values::assign(&self, self.pipeline_, snapshot, &HostEnvironmentObject::pipelineChanged);
    });
  });
}

// Answers through eventLogExported with the path of the written file, or an empty one on failure.
void HostEnvironmentObject::exportEventLog() {
  // The temporary folder is made once and remembered, so later exports share it and revealFile can
  // recognise their files.
  if (!exportDirectory_) exportDirectory_ = makePrivateTemporaryDirectory();
  if (!exportDirectory_) {
    // Queued, so the failure is reported after this call has returned, just as a result from the
    // background would be.
    postToGui(QPointer(this), [](HostEnvironmentObject& self) { emit self.eventLogExported({}); });
    return;
  }
  asio::post(
      environment_->backgroundExecutor(), [store = environment_->eventLogStore(),
                                           directory = *exportDirectory_, target = QPointer(this)] {
        QString written;
        Logger logger("com.quellbrook.host", "Diagnostics");
        if (auto error = private_files::ensurePrivateDirectory(directory)) {
          logger.error("Could not create the export folder %s: %s", directory.c_str(),
                       error.message().c_str());
        } else {
          // An exception leaving a posted handler would surface in the executor's thread. Caught
          // here, it is logged, `written` stays empty and the signal is still sent.
          try {
            const auto file = EventLogExportService().exportItems(
                store->recentItems(kExportedEntries), directory, kExportFilePrefix);
            written = QString::fromStdString(file.string());
          } catch (const std::exception& e) {
            logger.error("Could not export the event log: %s", e.what());
          }
        }
        postToGui(target,
                  [written](HostEnvironmentObject& self) { emit self.eventLogExported(written); });
      });
}

// Opens the export folder, not the file itself, and just for a regular file lying directly in it.
// Before a first export in a session without a runtime directory there is no folder yet, and the
// answer is false.
bool HostEnvironmentObject::revealFile(const QString& path) {
  if (!exportDirectory_ || path.isEmpty()) return false;
  std::error_code ec;
  // Resolving links and ".." first makes the parent comparison meaningful: exports/../a.json
  // becomes a.json in the folder above and is refused.
  const auto file = std::filesystem::weakly_canonical(path.toStdString(), ec);
  if (ec) return false;
  // The folder is resolved in the same way, or an export path that runs through a link would not
  // equal the resolved parent of its own files.
  const auto folder = std::filesystem::weakly_canonical(*exportDirectory_, ec);
  if (ec || file.parent_path() != folder || !std::filesystem::is_regular_file(file, ec))
    return false;
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(folder.string()));
  if (options_.openUrl) return options_.openUrl(url);
  // The desktop's opener is our child: it starts with the run limit the host was given.
  const RealtimeRunLimit::ForChildren limits;
  // `limits` is still in scope during this call and must stay so, as the opener is started inside
  // it.
  return QDesktopServices::openUrl(url);
}

// Each call makes a new model and makes it the current one, so a view should call this once and
// keep the result.
QObject* HostEnvironmentObject::createPairedDevicesViewModel() {
  auto* model = new PairedDevicesViewModelQt(
      std::make_shared<HostPairedDevicesViewModel>(environment_->backgroundExecutor(),
                                                   environment_->trustedPeerStore()),
      core_);
  // The engine's garbage collector deletes the model once no script refers to it, so C++ code must
  // not delete it. Ownership is settled before the signal lets views pick the model up.
  QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
  pairedDevicesViewModel_ = model;
  emit pairedDevicesViewModelChanged();
  return model;
}

// Follows the same ownership rule as the paired devices model: QML owns the result, and a further
// call replaces the current one.
QObject* HostEnvironmentObject::createDiagnosticsViewModel() {
  auto* model = new DiagnosticsViewModelQt(
      std::make_shared<HostDiagnosticsViewModel>(environment_->eventLogStore()), core_);
  QQmlEngine::setObjectOwnership(model, QQmlEngine::JavaScriptOwnership);
  diagnosticsViewModel_ = model;
  emit diagnosticsViewModelChanged();
  return model;
}

// Asks the store directly, so it also works for keys outside kWindowPreferenceKeys. The default
// applies just when nothing is stored: a stored false wins over a default of true.
bool HostEnvironmentObject::boolSetting(const QString& key, bool defaultValue) const {
  return environment_->settings()->boolean(key.toStdString()).value_or(defaultValue);
}

void HostEnvironmentObject::setBoolSetting(const QString& key, bool value) {
  // The store is written before the signals go out, so a handler that calls boolSetting gets the
  // new value.
  environment_->settings()->set(key.toStdString(), value);
  for (const char* known : kWindowPreferenceKeys) {
    // A key not yet in the map yields an invalid variant, which differs from false too, so storing
    // false for the first time counts as a change.
    if (key == QLatin1String(known) && settings_.value(key) != QVariant(value)) {
      settings_.insert(key, value);
      emit settingsChanged();
    }
  }
  // Sent for each call, even for an unchanged value or a key outside the list, unlike
  // settingsChanged above.
  emit settingChanged(key);
}

}  // namespace norvane
