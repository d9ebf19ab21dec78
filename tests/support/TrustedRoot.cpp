/*
 * Decodes a PEM certificate and keeps its binary form in FDer for the object's lifetime. The
 * constructor adds those bytes to the Root store; the destructor reopens the store, finds the same
 * certificate by them and deletes it.
 */
#include "tests/support/TrustedRoot.h"

#include <wincrypt.h>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace testsupport {

// The store is written when it is closed with none of its certificates
// still held, or on a commit.
TTrustedRoot::TTrustedRoot(const std::wstring& pemFile) {
  const std::string pem = ReadFileBytes(pemFile);
  DWORD size = 0;
  // With no buffer given, this call only reports the decoded size.
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                       nullptr, nullptr);
  FDer.resize(size);
  EXPECT_TRUE(CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                   FDer.data(), &size, nullptr, nullptr));
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  EXPECT_NE(store, nullptr);
  // A copy already in the store is replaced, and the destructor removes it as well.
  EXPECT_TRUE(store && CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, FDer.data(), size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  if (store) CertCloseStore(store, 0);
}

TTrustedRoot::~TTrustedRoot() {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  const CERT_CONTEXT* cert =
      CertCreateCertificateContext(X509_ASN_ENCODING, FDer.data(), static_cast<DWORD>(FDer.size()));
  const CERT_CONTEXT* found =
      store && cert ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr)
                    : nullptr;
  // Deleting frees the found context whatever the outcome, so only cert is freed below.
  EXPECT_TRUE(found && CertDeleteCertificateFromStore(found)) << "the certificate left the root store";
  if (cert) CertFreeCertificateContext(cert);
  if (store) {
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
  }
}

}  // namespace testsupport
