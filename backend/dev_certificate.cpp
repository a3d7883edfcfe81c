/*
 * Generates a throwaway self-signed certificate and its private key with OpenSSL and writes both
 * as PEM files. The unique_ptr deleters free the key, the certificate and each extension on every
 * exit, including the throws from fail, which turns any failed step into std::runtime_error.
 */
#include "dev_certificate.h"

#include "base/descriptores.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace velquin::backend {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* e) const noexcept { X509_EXTENSION_free(e); }
};

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("cannot make a certificate: ") + what);
}

void add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("extension");
}

}  // namespace

void write_self_signed_certificate(const std::filesystem::path& cert_path,
                                   const std::filesystem::path& key_path) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  if (!key) fail("key");
  std::unique_ptr<X509, X509Free> cert(X509_new());
  if (!cert) fail("x509");
  // Value 2 selects X.509 version 3, which the extensions added below require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("serial");
  // Clearing the top bit keeps the 128-bit serial positive when it is read as a DER integer.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  if (!sn) fail("serial");
  // Validity starts an hour back, so a small clock difference does not make the certificate not
  // yet valid; it ends 30 days (2,592,000 seconds) from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Velquin local backend"), -1,
                             -1, 0);
  // Issuer equals subject, which makes the certificate self-signed; CA:TRUE and keyCertSign let it
  // stand as its own issuer.
  X509_set_issuer_name(cert.get(), name);
  add_ext(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_ext(cert.get(), NID_ext_key_usage, "serverAuth");
  add_ext(cert.get(), NID_subject_key_identifier, "hash");
  add_ext(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("signature");

  {
    ArchivoUnico f(std::fopen(key_path.c_str(), "wb"));
    if (!f) fail("key file");
    ::fchmod(fileno(f.get()), 0600);
    if (PEM_write_PrivateKey(f.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      fail("key file");
    }
  }
  // The key file is already written and closed by its block's end, so a failure here leaves a key
  // without a certificate.
  ArchivoUnico f(std::fopen(cert_path.c_str(), "wb"));
  if (!f || PEM_write_X509(f.get(), cert.get()) != 1) fail("certificate file");
}

}  // namespace velquin::backend
