#pragma once
// A thin event wrapper over an expat parser: start and end tags become
// virtual calls on the derived class. The parser is fed through its own
// buffers (GetBuffer, then ParseBuffer with the number of bytes filled in).

#include <expat.h>

class CExpat {
public:
    CExpat();
    virtual ~CExpat();
    CExpat(const CExpat&) = delete;
    CExpat& operator=(const CExpat&) = delete;

    // Creates the parser and connects its handlers; false when expat cannot.
    bool Create(const XML_Char* encoding = nullptr);
    // Frees the parser (also done by the destructor).
    void Destroy();
    bool IsCreated() const { return _parser != nullptr; }

    // A buffer of len bytes inside the parser, or null.
    void* GetBuffer(int len);
    // Parses len bytes of the last buffer; isFinal marks the end of the
    // document. False on a syntax error (see ErrorText and ErrorLine).
    bool ParseBuffer(int len, bool isFinal);
    const char* ErrorText() const;
    unsigned long ErrorLine() const;

protected:
    virtual void OnStartElement(const XML_Char* name, const XML_Char** attributes);
    virtual void OnEndElement(const XML_Char* name);

private:
    static void XMLCALL StartElementHandler(void* user, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL EndElementHandler(void* user, const XML_Char* name);

    XML_Parser _parser;
};
