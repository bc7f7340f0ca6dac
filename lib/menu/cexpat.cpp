/*
 * Turns expat's C callbacks into virtual calls: Create registers static handlers with this object
 * as user data, and each handler casts that pointer back and forwards the event. Until Create
 * succeeds, GetBuffer returns null and ParseBuffer returns false.
 */
#include "lib/menu/cexpat.h"

CExpat::CExpat()
    : _parser(nullptr)
{
}

CExpat::~CExpat()
{
    Destroy();
}

bool CExpat::Create(const XML_Char* encoding)
{
    // Frees an earlier parser, so a second Create starts afresh instead of leaking it.
    Destroy();
    // With a null separator expat does no namespace processing, so names keep their prefixes.
    _parser = XML_ParserCreate_MM(encoding, nullptr, nullptr);
    if (!_parser)
        return false;
    XML_SetUserData(_parser, this);
    XML_SetStartElementHandler(_parser, StartElementHandler);
    XML_SetEndElementHandler(_parser, EndElementHandler);
    return true;
}

void CExpat::Destroy()
{
    if (_parser) {
        XML_ParserFree(_parser);
        _parser = nullptr;
    }
}

void* CExpat::GetBuffer(int len)
{
    return _parser ? XML_GetBuffer(_parser, len) : nullptr;
}

bool CExpat::ParseBuffer(int len, bool isFinal)
{
    if (!_parser)
        return false;
    return XML_ParseBuffer(_parser, len, isFinal ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
}

// The error lives in the parser, so it must be read before Destroy or another Create.
const char* CExpat::ErrorText() const
{
    return _parser ? XML_ErrorString(XML_GetErrorCode(_parser)) : "no parser";
}

unsigned long CExpat::ErrorLine() const
{
    return _parser ? static_cast<unsigned long>(XML_GetCurrentLineNumber(_parser)) : 0;
}

void CExpat::OnStartElement(const XML_Char*, const XML_Char**) { }

void CExpat::OnEndElement(const XML_Char*) { }

void XMLCALL CExpat::StartElementHandler(void* user, const XML_Char* name, const XML_Char** attributes)
{
    static_cast<CExpat*>(user)->OnStartElement(name, attributes);
}

void XMLCALL CExpat::EndElementHandler(void* user, const XML_Char* name)
{
    static_cast<CExpat*>(user)->OnEndElement(name);
}
