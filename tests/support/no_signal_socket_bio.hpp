#pragma once

#include <openssl/bio.h>

namespace tavik::testing {

// A BIO over a connected socket that writes with MSG_NOSIGNAL. OpenSSL's own
// socket BIO writes with write(2), so a peer that has already closed the
// connection would end the whole process with SIGPIPE. The socket is not
// closed when the BIO is freed. Null when OpenSSL cannot allocate it.
BIO* new_no_signal_socket_bio(int fd);

}  // namespace tavik::testing
