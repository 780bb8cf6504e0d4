// Ownership of everything Windows hands out: one move-only owner with a traits parameter, one line per
// kind of handle saying what "no handle" is and how it is closed, and a reference-counting owner for COM
// interfaces. Every handle is owned from the line that receives it.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <utility>

namespace norveth {

template <class Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    [[nodiscard]] Handle get() const { return handle_; }
    [[nodiscard]] explicit operator bool() const { return handle_ != Traits::invalid(); }

    // Closes the handle held, if any, and takes `handle`. The caller's last error survives the close, so
    // a failure can be reported after its handles are gone.
    void reset(Handle handle = Traits::invalid()) {
        if (handle_ != Traits::invalid()) {
            const DWORD error = GetLastError();
            Traits::close(handle_);
            SetLastError(error);
        }
        handle_ = handle;
    }
    [[nodiscard]] Handle release() { return std::exchange(handle_, Traits::invalid()); }

    // For functions that return a handle through a pointer: closes the one held first.
    [[nodiscard]] Handle* put() {
        reset();
        return &handle_;
    }

private:
    Handle handle_ = Traits::invalid();
};

namespace handle_traits {
template <class H, void (*Close)(H)>
struct NullInvalid {
    using Handle = H;
    static Handle invalid() { return nullptr; }
    static void close(Handle h) { Close(h); }
};
inline void close_handle(HANDLE h) { CloseHandle(h); }
inline void find_close(HANDLE h) { FindClose(h); }
inline void close_internet(HINTERNET h) { WinHttpCloseHandle(h); }
inline void free_certificate(PCCERT_CONTEXT h) { CertFreeCertificateContext(h); }
inline void free_chain(PCCERT_CHAIN_CONTEXT h) { CertFreeCertificateChain(h); }
inline void destroy_window(HWND h) { DestroyWindow(h); }
inline void local_free(void* h) { LocalFree(h); }

// CreateFileW and FindFirstFileW say "none" with INVALID_HANDLE_VALUE.
template <void (*Close)(HANDLE)>
struct InvalidValue {
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Handle h) { Close(h); }
};
}  // namespace handle_traits

// Threads, processes, events: NULL means none.
using UniqueKernelHandle = UniqueHandle<handle_traits::NullInvalid<HANDLE, handle_traits::close_handle>>;
using UniqueFile = UniqueHandle<handle_traits::InvalidValue<handle_traits::close_handle>>;
using UniqueSearch = UniqueHandle<handle_traits::InvalidValue<handle_traits::find_close>>;
// WinHTTP sessions, connections and requests.
using UniqueInternet = UniqueHandle<handle_traits::NullInvalid<HINTERNET, handle_traits::close_internet>>;
using UniqueCertificate =
    UniqueHandle<handle_traits::NullInvalid<PCCERT_CONTEXT, handle_traits::free_certificate>>;
using UniqueChain = UniqueHandle<handle_traits::NullInvalid<PCCERT_CHAIN_CONTEXT, handle_traits::free_chain>>;
using UniqueWindow = UniqueHandle<handle_traits::NullInvalid<HWND, handle_traits::destroy_window>>;
// Memory that Windows allocated for the caller with LocalAlloc (security descriptors, SID texts).
using UniqueLocal = UniqueHandle<handle_traits::NullInvalid<void*, handle_traits::local_free>>;

// COM on the calling thread, apartment-threaded with OLE1 DDE off, for the shell's calls and for screen
// readers' calls to the window; undone when this goes, if it was done here.
class ComInit {
public:
    ComInit() : done_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ComInit(const ComInit&) = delete;
    ComInit& operator=(const ComInit&) = delete;
    ~ComInit() {
        if (done_) CoUninitialize();
    }

private:
    bool done_;
};

// One counted reference to a COM interface. Copying adds a reference, moving transfers it and leaves the
// source empty.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller already holds, such as an interface a function returned.
    [[nodiscard]] static ComPtr adopt(T* owned) {
        ComPtr p;
        p.p_ = owned;
        return p;
    }

    [[nodiscard]] T* get() const { return p_; }
    T* operator->() const { return p_; }
    [[nodiscard]] explicit operator bool() const { return p_ != nullptr; }

    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // For functions that return an interface through a pointer: releases the one held first.
    [[nodiscard]] T** put() {
        reset();
        return &p_;
    }
    // For functions that take an IID and a void**.
    [[nodiscard]] void** put_void() { return reinterpret_cast<void**>(put()); }

    // The same object through another interface; empty when it does not have it.
    template <class U>
    [[nodiscard]] ComPtr<U> query() const {
        ComPtr<U> other;
        if (p_) (void)p_->QueryInterface(__uuidof(U), other.put_void());
        return other;
    }

private:
    T* p_ = nullptr;
};

}  // namespace norveth
