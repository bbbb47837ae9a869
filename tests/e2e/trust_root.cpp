// Makes a test CA a trusted root of the prefix, as an administrator installing a company's CA would,
// for the end-to-end scenarios that reach a TLS server signed by it:
//
//   trust_root CA.pem
//
// Adds the file's first certificate to the local machine's Root store. Exit code 0 when it is there,
// 1 when it could not be added, 2 for a wrong argument or an unreadable file.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int Count, wchar_t** Args) {
    if (Count != 2) {
        std::fputs("usage: trust_root CA.pem\n", stderr);
        return 2;
    }
    std::ifstream In(Args[1], std::ios::binary);
    const std::string Pem((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    DWORD Size = 0;
    if (Pem.empty() || !CryptStringToBinaryA(Pem.c_str(), static_cast<DWORD>(Pem.size()), CRYPT_STRING_BASE64HEADER,
                                             nullptr, &Size, nullptr, nullptr)) {
        std::fputs("no PEM certificate in the file\n", stderr);
        return 2;
    }
    std::vector<BYTE> Der(Size);
    CryptStringToBinaryA(Pem.c_str(), static_cast<DWORD>(Pem.size()), CRYPT_STRING_BASE64HEADER, Der.data(), &Size,
                         nullptr, nullptr);
    HCERTSTORE Root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!Root) {
        std::fprintf(stderr, "cannot open the Root store (%lu)\n", GetLastError());
        return 1;
    }
    const BOOL Added = CertAddEncodedCertificateToStore(Root, X509_ASN_ENCODING, Der.data(), Size,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD Error = GetLastError();
    CertCloseStore(Root, 0);
    if (!Added) {
        std::fprintf(stderr, "cannot add the certificate (%lu)\n", Error);
        return 1;
    }
    return 0;
}
