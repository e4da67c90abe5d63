#pragma once

namespace norvane::offer_precedence {

// Which accepted signaling connection holds the host's place (the current connection: the one the
// host attends to, closed when another replaces it) when a connection's verified offer meets it.
// Any stranger can sign an offer with a key it made a moment ago, so a verified offer proves a
// key, not trust: only a trusted key, or the current connection's own key, replaces it. A
// stranger's offer is answered on its own connection instead (a prompt when none waits, else the
// busy answer), so it can never end a trusted client's connection, its session's start or a
// waiting prompt. Between trusted keys, and for a key's own newer connection, the newest wins.

// What the current connection is to the host.
enum class Standing {
  // Its key is not trusted and no prompt for it waits (a stranger's offer not yet taken up).
  stranger,
  // Its offer waits for the user's answer.
  promptWaiting,
  // Its key is trusted: a trusted client's offer, or its session starting or running.
  trustedClient,
};

// The connection whose verified offer meets the current one.
struct Newcomer {
  bool keyTrusted = false;
  // Its offer was signed with the key of the current connection's offer.
  bool sameKey = false;
  // The host takes its offer up now (its trust check, and a prompt if need be), rather than
  // merely receiving it.
  bool takenUp = false;
};

enum class Verdict {
  // The newcomer takes the place; the current connection is closed.
  replaces,
  // The newcomer takes the place; the current connection stays open beside it, for its own
  // answer.
  setsAside,
  // The current connection keeps the place; the newcomer stays open beside it, for its own
  // answer (an offer taken up then gets the busy answer).
  standsBeside,
};

Verdict decide(Newcomer newcomer, Standing current);

}  // namespace norvane::offer_precedence
