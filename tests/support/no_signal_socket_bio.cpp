/*
 * Builds an OpenSSL BIO method whose read and write go straight to a socket descriptor, with
 * writes sent using MSG_NOSIGNAL. The method is made once and shared by every BIO created here.
 * Each BIO stores only the descriptor in its data pointer, and no destroy callback is set, so
 * freeing the BIO leaves the socket open.
 */
#include "support/no_signal_socket_bio.hpp"

#include <sys/socket.h>
#include <cerrno>
#include <cstdint>

namespace tavik::testing {

namespace {

// The data pointer holds the descriptor's value cast to a pointer. It does not point at memory, so
// there is nothing to free.
int fd_of(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool should_retry(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int write_without_signal(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    // EINTR is retried in place. Only a real error or a full send buffer leaves the loop with n
    // below zero.
    n = ::send(fd_of(bio), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // Setting the retry flag on EAGAIN or EWOULDBLOCK lets the SSL layer report that the write
  // should be retried, not that it failed.
  if (n < 0 && should_retry(errno)) BIO_set_retry_write(bio);
  return n < 0 ? -1 : static_cast<int>(n);
}

int read_socket(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = ::recv(fd_of(bio), data, static_cast<std::size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && should_retry(errno)) BIO_set_retry_read(bio);
  return n < 0 ? -1 : static_cast<int>(n);
}

// A socket holds nothing back, so a flush has nothing to do; every other
// control is unsupported.
long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

const BIO_METHOD* no_signal_method() {
  // A function-local static is initialised once, even across threads. If BIO_meth_new returns
  // null, that null is kept and every later call gets it too.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket without SIGPIPE");
    if (m != nullptr) {
      BIO_meth_set_write(m, write_without_signal);
      BIO_meth_set_read(m, read_socket);
      BIO_meth_set_ctrl(m, control);
    }
    return m;
  }();
  return method;
}

}  // namespace

BIO* new_no_signal_socket_bio(int fd) {
  const BIO_METHOD* method = no_signal_method();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return nullptr;
  // BIO_set_init marks the BIO ready. Without it, BIO_read and BIO_write on it would fail before
  // calling the callbacks.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  BIO_set_init(bio, 1);
  return bio;
}

}  // namespace tavik::testing
