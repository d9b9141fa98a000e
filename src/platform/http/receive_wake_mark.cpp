/*
 * Chooses the receive wake mark for a transfer from curl's report of the HTTP version, the
 * announced length and the bytes received so far.
 */
#include "platform/http/receive_wake_mark.hpp"

namespace tavik::platform::detail {

int receive_wake_mark_for(CURL* easy) {
  long version = 0;
  curl_off_t length = -1;
  curl_off_t received = 0;
  if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK ||
      (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) ||
      curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0 ||
      curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &received) != CURLE_OK) {
    return 1;
  }
  // Example: 5 MiB announced and 4.5 MiB received leaves 512 KiB, which is below 1 MiB plus 256
  // KiB, so the mark drops to 1.
  return length - received >= kReceiveWakeMarkBytes + kReceiveWakeMarkSlack ? kReceiveWakeMarkBytes : 1;
}

}  // namespace tavik::platform::detail
