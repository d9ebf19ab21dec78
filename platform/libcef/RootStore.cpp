/*
 * Walks the ROOT system store of the current user, then that of the local machine, and appends
 * each certificate to one string as a PEM block. Both passes share one set of raw DER bytes, so a
 * certificate found in both stores is written once. A store that cannot be opened is logged and
 * adds nothing, and the other one is still read.
 */
#include "platform/libcef/RootStore.h"

#include <windows.h>
#include <wincrypt.h>

#include <set>

#include "platform/libcef/StandInLog.h"

namespace standin {
namespace {

// The certificate as a PEM block.
std::string PemOf(const CERT_CONTEXT* cert) {
  DWORD size = 0;
  // Without a buffer the call only yields the needed size, terminating null included.
  if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR,
                            nullptr, &size))
    return {};
  std::string base64(size, '\0');
  if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR,
                            base64.data(), &size))
    return {};
  base64.resize(size);
  while (!base64.empty() && (base64.back() == '\0' || base64.back() == '\n')) base64.pop_back();
  return "-----BEGIN CERTIFICATE-----\n" + base64 + "\n-----END CERTIFICATE-----\n";
}

// Appends the store's certificates not seen yet.
void AddStore(DWORD location, std::set<std::string>& seen, std::string& pem) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   location | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, L"ROOT");
  if (!store) {
    StandInLog("root store " + std::to_string(location) + " cannot be opened, error " +
               std::to_string(GetLastError()));
    return;
  }
  const CERT_CONTEXT* cert = nullptr;
  // Each call frees the context passed in, so running the loop to null leaves none open when the
  // store is closed.
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    if (!(cert->dwCertEncodingType & X509_ASN_ENCODING)) continue;
    std::string der(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
    if (seen.insert(std::move(der)).second) pem += PemOf(cert);
  }
  CertCloseStore(store, 0);
}

}  // namespace

std::string SystemRootsPem() {
  std::set<std::string> seen;
  std::string pem;
  AddStore(CERT_SYSTEM_STORE_CURRENT_USER, seen, pem);
  AddStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, seen, pem);
  return pem;
}

}  // namespace standin
