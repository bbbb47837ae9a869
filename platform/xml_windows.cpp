// Windows twin of the XML document: the XmlLite pull reader over an in-memory stream, DTDs prohibited.
// mingw ships no import library for xmllite.dll; the build makes one from a .def.
#include <windows.h>
// after windows.h, whose declarations they use
#include <objidl.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <vector>

#include "base/utf.h"
#include "platform/xml.h"

namespace kovalix {

namespace {

template <typename T>
class TComPtr {
public:
    TComPtr() = default;
    ~TComPtr() {
        if (FPtr) FPtr->Release();
    }
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;
    T* operator->() const { return FPtr; }
    T* Get() const { return FPtr; }
    T** Out() { return &FPtr; }

private:
    T* FPtr = nullptr;
};

std::string ValueOf(IXmlReader& Reader) {
    const WCHAR* Value = nullptr;
    UINT Length = 0;
    if (FAILED(Reader.GetValue(&Value, &Length)) || !Value) return {};
    return WideToUtf8(std::wstring_view(Value, Length));
}

}  // namespace

bool ParseXmlPlatform(std::string_view Data, TXmlElement& Root) {
    TComPtr<IStream> Stream;
    *Stream.Out() = SHCreateMemStream(reinterpret_cast<const BYTE*>(Data.data()), static_cast<UINT>(Data.size()));
    if (!Stream.Get()) return false;
    TComPtr<IXmlReader> Reader;
    if (FAILED(CreateXmlReader(__uuidof(IXmlReader), reinterpret_cast<void**>(Reader.Out()), nullptr))) return false;
    if (FAILED(Reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit)) ||
        FAILED(Reader->SetProperty(XmlReaderProperty_MaxElementDepth, TXmlDocument::MaxDepth + 1)) ||
        FAILED(Reader->SetInput(Stream.Get())))
        return false;

    // The open elements, innermost last; pointers stay valid because only the innermost one grows.
    std::vector<TXmlElement*> Open;
    bool HaveRoot = false;
    XmlNodeType Type;
    HRESULT Result;
    while ((Result = Reader->Read(&Type)) == S_OK) {
        switch (Type) {
            case XmlNodeType_Element: {
                const WCHAR* Name = nullptr;
                UINT Length = 0;
                if (FAILED(Reader->GetQualifiedName(&Name, &Length))) return false;
                TXmlElement* Element;
                if (Open.empty()) {
                    if (HaveRoot) return false;
                    HaveRoot = true;
                    Element = &Root;
                } else {
                    Open.back()->Children.emplace_back();
                    Element = &Open.back()->Children.back();
                }
                Element->Name = WideToUtf8(std::wstring_view(Name, Length));
                if (Reader->IsEmptyElement()) break;
                if (Open.size() >= TXmlDocument::MaxDepth) return false;
                Open.push_back(Element);
                break;
            }
            case XmlNodeType_EndElement:
                if (Open.empty()) return false;
                Open.pop_back();
                break;
            case XmlNodeType_Text:
            case XmlNodeType_CDATA:  // whitespace-only runs are dropped, as the Linux twin does
                if (!Open.empty()) Open.back()->Text += ValueOf(*Reader.Get());
                break;
            case XmlNodeType_DocumentType:
                return false;
            default:
                break;
        }
    }
    // S_FALSE is the end of input; anything else is a parse error.
    return Result == S_FALSE && HaveRoot && Open.empty();
}

}  // namespace kovalix
