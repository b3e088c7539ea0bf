#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace tesk {

// The OpenSSL functions the TLS handler calls, X(name) each.
#define TESK_TLS_FUNCTIONS(X)         \
  X(BIO_clear_flags)                  \
  X(BIO_free)                         \
  X(BIO_get_data)                     \
  X(BIO_get_new_index)                \
  X(BIO_meth_new)                     \
  X(BIO_meth_set_create)              \
  X(BIO_meth_set_ctrl)                \
  X(BIO_meth_set_read)                \
  X(BIO_meth_set_write)               \
  X(BIO_new)                          \
  X(BIO_set_data)                     \
  X(BIO_set_flags)                    \
  X(BIO_set_init)                     \
  X(ERR_clear_error)                  \
  X(ERR_error_string_n)               \
  X(ERR_peek_error)                   \
  X(ERR_reason_error_string)          \
  X(SSL_CTX_ctrl)                     \
  X(SSL_CTX_free)                     \
  X(SSL_CTX_new)                      \
  X(SSL_CTX_set_default_verify_paths) \
  X(SSL_CTX_set_options)              \
  X(SSL_CTX_set_verify)               \
  X(SSL_connect)                      \
  X(SSL_ctrl)                         \
  X(SSL_free)                         \
  X(SSL_get0_param)                   \
  X(SSL_get_error)                    \
  X(SSL_get_verify_result)            \
  X(SSL_new)                          \
  X(SSL_peek)                         \
  X(SSL_pending)                      \
  X(SSL_read)                         \
  X(SSL_set_bio)                      \
  X(SSL_shutdown)                     \
  X(SSL_write)                        \
  X(TLS_client_method)                \
  X(X509_VERIFY_PARAM_set1_host)      \
  X(X509_VERIFY_PARAM_set1_ip_asc)    \
  X(X509_VERIFY_PARAM_set_hostflags)  \
  X(X509_verify_cert_error_string)

// The TLS library, loaded when the first TLS connection is set up rather than when the
// program starts: most runs send nothing, and loading and linking it costs every run a few
// milliseconds. It stays loaded for the rest of the run.
struct TTLSLibrary {
#define TESK_TLS_POINTER(name) decltype(&::name) name = nullptr;
  TESK_TLS_FUNCTIONS(TESK_TLS_POINTER)
#undef TESK_TLS_POINTER
};

// Loads the library the first time. ENetTLSHandshakeFailed with the loader's reason when it
// cannot be loaded or lacks a function.
const TTLSLibrary& TLSLibrary();

}  // namespace tesk
