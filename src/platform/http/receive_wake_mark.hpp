#pragma once

#include <curl/curl.h>

namespace tavik::platform::detail {

// How much of a long body must wait in the socket before the transfer
// thread is woken for it. Reading drains the socket faster than a fast sender
// fills it, so without a mark the thread sleeps and is woken again for every
// few segments, and each wake-up costs the sending side of the link more than
// the bytes it brings; curl's own loop, slower per byte, rarely sleeps.
inline constexpr int kReceiveWakeMarkBytes = 1024 * 1024;

// Below this much body still to come the mark is lifted. Bytes may have left
// the socket without being counted yet (a TLS record read in part, a receive
// buffer not yet handed over), and the last of a body must never wait for
// bytes that will not come.
inline constexpr curl_off_t kReceiveWakeMarkSlack = 256 * 1024;

// The wake mark that the rest of the answer `easy` receives allows: the mark
// while a known length leaves more than the mark and the slack to come over
// HTTP/1.x (one answer at a time on the connection: HTTP/2 interleaves other
// streams, and a body without a length may end at any byte), else a byte,
// the system's own, so that a connection kept for the next answer wakes for
// any byte again.
int receive_wake_mark_for(CURL* easy);

}  // namespace tavik::platform::detail
