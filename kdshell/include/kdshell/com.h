#pragma once
// Our own minimal declarations of the COM-style types through which a file
// manager talks to the context-menu extension: GUIDs, HRESULTs, the
// interfaces in their table order (only the members used), the drop block
// that carries a selection, and the menu the extension fills. Header-only:
// the library and its hosts share nothing but these tables.
//
// Failure convention: HRESULT, negative for failures (S_OK, S_FALSE and a
// count are successes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kdshell::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = int;
using UINT_PTR = std::uintptr_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
// A success whose code field carries a count (QueryContextMenu's answer).
constexpr HRESULT make_success(std::uint16_t code) {
    return static_cast<HRESULT>(code);
}
constexpr std::uint16_t hresult_code(HRESULT hr) {
    return static_cast<std::uint16_t>(hr & 0xFFFF);
}

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// The standard interface ids.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A GUID from its registry text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
// false for anything else.
template <typename Char>
bool parse_guid(const std::basic_string<Char>& text, GUID& out) {
    if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
    std::uint8_t bytes[16];
    std::size_t at = 1;
    for (int b = 0; b < 16; ++b) {
        if (at == 9 || at == 14 || at == 19 || at == 24) {
            if (text[at] != '-') return false;
            ++at;
        }
        int v = 0;
        for (int h = 0; h < 2; ++h, ++at) {
            Char c = text[at];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        bytes[b] = static_cast<std::uint8_t>(v);
    }
    out.Data1 = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
    out.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    out.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(out.Data4, bytes + 8, 8);
    return true;
}

// ---- interfaces (table order matters; destructors are not in the tables) ----

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// ---- the selection: a drop block in an allocated buffer ----

inline constexpr std::uint16_t CF_HDROP = 15;
inline constexpr std::uint32_t DVASPECT_CONTENT = 1;
inline constexpr std::uint32_t TYMED_HGLOBAL = 1;

struct FORMATETC {
    std::uint16_t cfFormat;
    void* ptd;
    std::uint32_t dwAspect;
    std::int32_t lindex;
    std::uint32_t tymed;
};

// hGlobal is a buffer from std::malloc; ReleaseStgMedium frees it unless
// pUnkForRelease owns it.
struct STGMEDIUM {
    std::uint32_t tymed;
    void* hGlobal;
    IUnknown* pUnkForRelease;
};

struct POINT {
    std::int32_t x;
    std::int32_t y;
};

struct RECT {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

// The header of a drop block; pFiles is the byte offset of the file list:
// UTF-16 paths, each ended by a NUL, and one more NUL after the last.
struct DROPFILES {
    std::uint32_t pFiles;
    POINT pt;
    BOOL fNC;
    BOOL fWide;
};
using HDROP = const void*;

struct IDataObject : IUnknown {
    virtual HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) = 0;

protected:
    ~IDataObject() = default;
};

// A drop block of the paths in a new buffer (std::malloc); null when out of memory.
inline void* make_drop_block(const std::vector<std::u16string>& paths) {
    std::size_t units = 1;
    for (const auto& p : paths) units += p.size() + 1;
    const std::size_t size = sizeof(DROPFILES) + units * sizeof(char16_t);
    auto* block = static_cast<std::uint8_t*>(std::calloc(1, size));
    if (block == nullptr) return nullptr;
    DROPFILES head{static_cast<std::uint32_t>(sizeof(DROPFILES)), {0, 0}, 0, 1};
    std::memcpy(block, &head, sizeof head);
    std::size_t at = sizeof(DROPFILES);
    for (const auto& p : paths) {
        std::memcpy(block + at, p.data(), p.size() * sizeof(char16_t));
        at += (p.size() + 1) * sizeof(char16_t);
    }
    return block;
}

// With index 0xFFFFFFFF: the number of files. Otherwise the length of the
// file's path in units (without its NUL); with a buffer of size units, also
// its path, cut to fit and NUL-ended; the units copied. 0 for a bad index.
inline UINT DragQueryFileW(HDROP drop, UINT index, char16_t* buffer, UINT size) {
    if (drop == nullptr) return 0;
    DROPFILES head;
    std::memcpy(&head, drop, sizeof head);
    if (!head.fWide) return 0;
    const auto* list = static_cast<const std::uint8_t*>(drop) + head.pFiles;
    auto unit_at = [&](std::size_t i) {
        char16_t c;
        std::memcpy(&c, list + i * sizeof(char16_t), sizeof c);
        return c;
    };
    std::size_t at = 0;
    UINT n = 0;
    for (;;) {
        std::size_t len = 0;
        while (unit_at(at + len) != 0) ++len;
        if (len == 0) break;
        if (n == index) {
            if (buffer == nullptr || size == 0) return static_cast<UINT>(len);
            std::size_t copied = len < size ? len : size - 1;
            for (std::size_t i = 0; i < copied; ++i) buffer[i] = unit_at(at + i);
            buffer[copied] = 0;
            return static_cast<UINT>(copied);
        }
        at += len + 1;
        ++n;
    }
    return index == 0xFFFFFFFFu ? n : 0;
}

// Every path of a drop block in one pass, each followed by one NUL (the
// block's own list without its last NUL); count gets the number of paths.
// DragQueryFileW walks the list from its start for every index: reading
// path after path through it takes time that grows with the square.
inline std::u16string drop_path_list(HDROP drop, UINT& count) {
    count = 0;
    std::u16string list;
    if (drop == nullptr) return list;
    DROPFILES head;
    std::memcpy(&head, drop, sizeof head);
    if (!head.fWide) return list;
    const auto* at = static_cast<const std::uint8_t*>(drop) + head.pFiles;
    bool after_nul = true;  // two NULs in a row end the list
    for (;; at += sizeof(char16_t)) {
        char16_t c;
        std::memcpy(&c, at, sizeof c);
        if (c == 0) {
            if (after_nul) break;
            ++count;
        }
        after_nul = c == 0;
        list.push_back(c);
    }
    return list;
}

inline void ReleaseStgMedium(STGMEDIUM* medium) {
    if (medium == nullptr) return;
    if (medium->pUnkForRelease != nullptr)
        medium->pUnkForRelease->Release();
    else
        std::free(medium->hGlobal);
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

// ---- the menu the host owns and the extension fills ----

inline constexpr UINT MIIM_STATE = 0x001;
inline constexpr UINT MIIM_ID = 0x002;
inline constexpr UINT MIIM_SUBMENU = 0x004;
inline constexpr UINT MIIM_STRING = 0x040;
inline constexpr UINT MIIM_FTYPE = 0x100;
inline constexpr UINT MFT_STRING = 0x000;
inline constexpr UINT MFT_SEPARATOR = 0x800;
inline constexpr UINT MFS_ENABLED = 0x000;
inline constexpr UINT MFS_GRAYED = 0x003;

struct IMenu;
using HMENU = IMenu*;

struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    const char16_t* dwTypeData;
    UINT cch;
};

// A menu of the host. Menus made by CreatePopupMenu belong to the host too
// and live as long as the menu they were made from.
struct IMenu {
    virtual HMENU CreatePopupMenu() = 0;
    virtual BOOL InsertMenuItemW(UINT item, BOOL by_position, const MENUITEMINFOW* info) = 0;

protected:
    ~IMenu() = default;
};

// The window a command was chosen in, when the host has one.
struct IWindow {
    virtual BOOL GetWindowRect(RECT* rect) = 0;

protected:
    ~IWindow() = default;
};
using HWND = IWindow*;

// ---- the context-menu extension ----

inline constexpr UINT CMF_NORMAL = 0x0;
inline constexpr UINT CMF_DEFAULTONLY = 0x1;
inline constexpr UINT CMF_VERBSONLY = 0x2;
inline constexpr UINT CMF_NOVERBS = 0x8;

inline constexpr UINT GCS_VERBW = 4;
inline constexpr UINT GCS_HELPTEXTW = 5;
inline constexpr UINT GCS_VALIDATEW = 6;

// lpVerb is either a command offset in its low word (high bits 0) or a verb text.
struct CMINVOKECOMMANDINFO {
    UINT cbSize;
    UINT fMask;
    HWND hwnd;
    const char* lpVerb;
    const char* lpParameters;
    const char* lpDirectory;
    int nShow;
    UINT dwHotKey;
    void* hIcon;
};

inline const char* verb_of_offset(UINT offset) {
    return reinterpret_cast<const char*>(static_cast<UINT_PTR>(offset));
}

struct IShellExtInit : IUnknown {
    // folder: the folder's id list (unused here); key: the class key (unused).
    virtual HRESULT Initialize(const void* folder, IDataObject* data, void* key) = 0;

protected:
    ~IShellExtInit() = default;
};

struct IContextMenu : IUnknown {
    virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) = 0;
    virtual HRESULT InvokeCommand(const CMINVOKECOMMANDINFO* info) = 0;
    // name: a buffer of size units (UTF-16 for the W types).
    virtual HRESULT GetCommandString(UINT_PTR id, UINT type, UINT* reserved, char* name, UINT size) = 0;

protected:
    ~IContextMenu() = default;
};

// The two entry points of an in-process server.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();

}  // namespace kdshell::com
