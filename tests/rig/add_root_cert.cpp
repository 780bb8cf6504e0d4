// Test rig: trusts a DER certificate by adding it to the LocalMachine "Root" store of the Wine prefix it
// runs in.   usage: add-root-cert.exe CERT.der
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {
// Deleter for the unique_ptr below, so the store is closed with flags 0 on every return after it
// was opened.
struct StoreCloser {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
}  // namespace

// Exits 2 on a wrong argument count, 1 on any failure to read, open or add, and 0 once the
// certificate is in the store.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: add-root-cert.exe CERT.der\n", stderr);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    // A missing or unreadable file gives an empty vector, just as an empty file does, so the one
    // check below catches all three.
    const std::vector<unsigned char> der{std::istreambuf_iterator<char>(file), {}};
    if (der.empty()) {
        std::fputs("add-root-cert: cannot read the certificate\n", stderr);
        return 1;
    }
    const std::unique_ptr<void, StoreCloser> store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    if (!store) {
        std::fprintf(stderr, "add-root-cert: cannot open the Root store (%lu)\n", GetLastError());
        return 1;
    }
    // With CERT_STORE_ADD_REPLACE_EXISTING, running again with the same certificate succeeds
    // instead of failing as a duplicate.
    if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        std::fprintf(stderr, "add-root-cert: cannot add the certificate (%lu)\n", GetLastError());
        return 1;
    }
    return 0;
}
