// TLS over a TcpStream with OpenSSL: the client handshake and the record stream.
// The socket goes through our own BIO so that writes use MSG_NOSIGNAL (a closed peer must give
// an error, never SIGPIPE) and every wait goes through the TCP stream's deadline and stop token.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "imap/imap_stream.h"

namespace torvelle::imap {
namespace {

// ---- a socket BIO that never raises SIGPIPE ----

int bio_fd(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

// The retry flags are cleared first because OpenSSL reads them after a failed call. One left over
// from an earlier call would make a broken connection look like a mere wait.
int bio_write(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t n = ::send(bio_fd(b), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    // A full send buffer sets the write flag, so SSL_get_error answers SSL_ERROR_WANT_WRITE and
    // the caller waits. Other errors leave the flag clear and surface as SSL_ERROR_SYSCALL with
    // errno.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return -1;
  }
}

// A recv of 0, the peer's close, is passed on with no retry flag set, so OpenSSL takes it as the
// end of the stream and not as a reason to wait.
int bio_read(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  for (;;) {
    ssize_t n = ::recv(bio_fd(b), data, static_cast<std::size_t>(len), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return -1;
  }
}

// OpenSSL flushes the BIO during the handshake and fails if the flush does. Nothing is buffered
// here, so a flush has succeeded at once; other commands get 0, not supported.
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// With a create callback in the method, BIO_new leaves the init mark to it, and OpenSSL refuses to
// read or write a BIO without that mark.
int bio_create(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

// Built once, on the first call, and kept for the life of the process, since BIOs point to it. A
// failed BIO_meth_new is remembered as null too, so callers must check the result.
BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "torvelle socket");
    if (m) {
      BIO_meth_set_write(m, bio_write);
      BIO_meth_set_read(m, bio_read);
      BIO_meth_set_ctrl(m, bio_ctrl);
      BIO_meth_set_create(m, bio_create);
    }
    return m;
  }();
  return method;
}

// The OpenSSL error queue as one text (empties the queue).
std::string openssl_errors(std::string_view fallback) {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? std::string(fallback) : text;
}

// The buffer has the size of the larger IPv6 form and its content is ignored; only whether the
// name parses matters.
bool is_ip_literal(const std::string& name) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, name.c_str(), buf) == 1 || ::inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// Call it only with the two WANT codes: whatever is not WANT_READ counts as a wait for writing.
// The direction comes from OpenSSL and not from the caller's operation, as a read may have to send
// first and a write may have to receive.
FdEvent want(int ssl_error) {
  return ssl_error == SSL_ERROR_WANT_READ ? FdEvent::Readable : FdEvent::Writable;
}

// Each operation runs the same loop: try, ask SSL_get_error why it stopped, wait on the TCP stream
// for that direction, try again. The object owns the context, the session and the socket.
class TlsStream final : public ImapStream {
 public:
  TlsStream(std::unique_ptr<TcpStream> tcp, SSL_CTX* ctx, SSL* ssl) : tcp_(std::move(tcp)), ctx_(ctx), ssl_(ssl) {}
  ~TlsStream() override {
    // One polite close_notify attempt; the socket is non-blocking, so this never waits.
    if (handshake_done_) SSL_shutdown(ssl_);
    // Frees the attached BIO as well. The descriptor stays with tcp_, which is destroyed after
    // this body and so is still open for the shutdown above.
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  Status handshake() {
    for (;;) {
      // SSL_get_error also looks at this thread's error queue, so an entry left by earlier work
      // would turn a plain wait into a failure. The errno reset serves the same end: a non-zero
      // value after SSL_ERROR_SYSCALL then belongs to this call.
      ERR_clear_error();
      errno = 0;
      int r = SSL_connect(ssl_);
      if (r == 1) {
        // Lets the destructor send close_notify; a session that never got this far is freed
        // without one.
        handshake_done_ = true;
        return {};
      }
      int err = SSL_get_error(ssl_, r);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // An error from the wait, such as a passed deadline, ends the handshake here.
        TV_TRY(tcp_->wait(want(err)));
        continue;
      }
      return AppError::tls(handshake_error_text(err));
    }
  }

  // Returns as soon as some decrypted bytes are there; 0 means the end of the stream. It loops
  // because a TLS record can arrive in pieces, with nothing to hand out until it is whole.
  Result<std::size_t> read_some(char* buf, std::size_t n) override {
    for (;;) {
      ERR_clear_error();
      errno = 0;
      std::size_t got = 0;
      int r = SSL_read_ex(ssl_, buf, n, &got);
      if (r == 1) return got;
      int err = SSL_get_error(ssl_, r);
      switch (err) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
          TV_TRY(tcp_->wait(want(err)));
          continue;
        case SSL_ERROR_ZERO_RETURN:
          return std::size_t{0};
        case SSL_ERROR_SYSCALL:
          // A system error keeps its errno; with errno still 0 the transport just ended, which
          // counts as the end of the stream like a close_notify.
          if (errno != 0) return AppError::io_errno(errno);
          return std::size_t{0};
        default:
          return AppError::tls(openssl_errors("TLS read failed"));
      }
    }
  }

  void set_deadline(const runtime::Deadline& deadline) override { tcp_->set_deadline(deadline); }

  // After a wait OpenSSL expects the same buffer and length again. That holds because bytes
  // shrinks only after a successful write.
  Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      ERR_clear_error();
      errno = 0;
      std::size_t written = 0;
      int r = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
      if (r == 1) {
        bytes.remove_prefix(written);
        continue;
      }
      int err = SSL_get_error(ssl_, r);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        TV_TRY(tcp_->wait(want(err)));
        continue;
      }
      if (err == SSL_ERROR_SYSCALL && errno != 0) return AppError::io_errno(errno);
      return AppError::tls(openssl_errors("TLS write failed"));
    }
    return {};
  }

 private:
  // The verify result comes first, since it names the reason for a refused certificate where the
  // error code only says that the handshake failed. The queue's text follows in brackets.
  std::string handshake_error_text(int err) {
    long verify = SSL_get_verify_result(ssl_);
    std::string queue = openssl_errors({});
    std::string text;
    if (verify != X509_V_OK) {
      text = "certificate rejected: ";
      text += X509_verify_cert_error_string(verify);
    } else if (err == SSL_ERROR_SYSCALL) {
      text = errno != 0 ? std::string("TLS handshake failed: ") + std::strerror(errno)
                        : "TLS handshake failed: the server closed the connection";
    } else {
      text = "TLS handshake failed";
    }
    if (!queue.empty()) text += " (" + queue + ")";
    return text;
  }

  std::unique_ptr<TcpStream> tcp_;
  SSL_CTX* ctx_;
  SSL* ssl_;
  bool handshake_done_ = false;
};

}  // namespace

// The stream is handed out only after the handshake, with the chain and the name checked, has
// succeeded. Cleanup moves along with ownership: fail_ctx until the session exists, then fail,
// then the TlsStream destructor.
Result<std::unique_ptr<ImapStream>> imap_tls_connect(std::string_view server_name,
                                                     std::unique_ptr<TcpStream> tcp) {
  // An empty name would switch the name check off altogether.
  if (server_name.empty()) return AppError::tls("no server name to check the certificate against");
  std::string name(server_name);
  // c_str() would end at the NUL, and the certificate would be checked against a shorter name than
  // the one given.
  if (name.find('\0') != std::string::npos) return AppError::tls("invalid server name");

  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return AppError::tls(openssl_errors("cannot create the TLS context"));
  auto fail_ctx = [&](std::string_view what) -> AppError {
    std::string text = openssl_errors(what);
    SSL_CTX_free(ctx);
    return AppError::tls(std::move(text));
  };
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return fail_ctx("cannot require TLS 1.2");
  // The system's roots (OpenSSL honours SSL_CERT_FILE and SSL_CERT_DIR here).
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) return fail_ctx("cannot load the system's trusted roots");
  // A client does not verify by default: without this the handshake would go through with a chain
  // that leads to no trusted root.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Many servers close without close_notify; IMAP's own framing notices a cut-off answer.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);

  SSL* ssl = SSL_new(ctx);
  if (!ssl) return fail_ctx("cannot create the TLS session");
  auto fail = [&](std::string_view what) -> AppError {
    std::string text = openssl_errors(what);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return AppError::tls(std::move(text));
  };
  if (is_ip_literal(name)) {
    // An address is checked against the certificate's IP entries; SNI carries names only.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1) return fail("invalid server address");
  } else {
    // Two separate settings: this one makes verification compare the certificate with the name,
    // the next only tells the server which name is wanted.
    if (SSL_set1_host(ssl, name.c_str()) != 1) return fail("invalid server name");
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return fail("invalid server name");
  }
  BIO_METHOD* method = socket_method();
  BIO* bio = method ? BIO_new(method) : nullptr;
  if (!bio) return fail("cannot create the TLS transport");
  // The descriptor itself travels in the data pointer, where bio_fd reads it back. It must be
  // taken before tcp is moved into the stream below.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(tcp->fd())));
  // Given the same BIO for both directions, the session takes over its single reference, so it
  // must not be freed separately.
  SSL_set_bio(ssl, bio, bio);

  // From here the stream owns everything, so a failed handshake must simply return; calling fail
  // would free the session twice.
  auto stream = std::make_unique<TlsStream>(std::move(tcp), ctx, ssl);
  TV_TRY(stream->handshake());
  return std::unique_ptr<ImapStream>(std::move(stream));
}

}  // namespace torvelle::imap
