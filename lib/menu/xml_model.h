#pragma once
// A model loaded from a model file (directory "usr//hx700xmls//" on the unit,
// and the configuration models). The file gives the tree and the defaults;
// persisted properties take their values from the storage.
//
// File syntax (tag and attribute names in any case):
//   <model_name name="BASE_NAME">  encloses the model; BASE_NAME is the file's
//                                  name after its last "/" (any case)
//   <element title= isroot= shareall=>   a tree node; nested elements are children
//   <intprop a="1" .../> <stringprop .../> <boolprop .../>  one property per attribute
//   <writable_int id= value= name= shared= directwrite=/>   persisted int
//   <writable_bool id= value= name= shared= directwrite=/>  persisted bool
//   <writable_array id= arraylen= value0= ... name= shared= directwrite=/>
//   <is_writable/>                 ignored
// A malformed file (wrong model name, unknown tag, bad attributes, nesting
// deeper than 7 elements, a property outside any element, a persisted id the
// storage cannot hold) is a file error: exception code 7. A syntax error ends
// the loading; what was read so far stays. A missing file is fatal (code 6)
// unless the model is built with MissingFile::Empty, which leaves it empty.
//
// Not thread-safe: models are used under the program's global lock.

#include "lib/menu/base_model.h"
#include "lib/menu/cexpat.h"
#include "lib/menu/stack.h"
#include "lib/menu/xml_element.h"

#include <stdio.h>
#include <string>

class XMLModel : public Base_Model, public CExpat {
public:
    // What a model file that cannot be opened does to the program.
    enum class MissingFile { Fatal, Empty };
    // Capacity of the element stack, including its empty bottom entry.
    static constexpr int kStackSize = 8;
    // The largest writable_array.
    static constexpr int kMaxArrayLength = 25;
    // Reading block of the file.
    static constexpr int kBlockSize = 2048;

    // Opens the file and creates the parser; parses nothing yet. All four
    // callback contexts are pClientContext. storage may be null (then the
    // file may not persist properties).
    XMLModel(const char* FileName, void* pClientContext, ElementAddedCallback added,
        ElementUpdatedCallback updated, ElementRemovedCallback removed, Base_Model* extended,
        StorageDriver* storage, MissingFile missing = MissingFile::Fatal);
    // Frees every element of the model.
    ~XMLModel() override;

    Element* GetRootElement() override { return _Root; }
    // Parses the file once (later calls do nothing), then loads the extended model.
    void LoadElements() override;

    const char* GetFileName() const { return _File.c_str(); }
    // The loading stopped at a file error (only seen when the error handler returns).
    bool Failed() const { return _Failed; }

    // The reaction to a file error (code 7) or a missing file or parser
    // (code 6). The default is global_except_handler, which ends the program.
    // A handler that returns makes the model stop loading and keep what it
    // has; tools and the fuzz target install one. Null restores the default.
    typedef void (*FileErrorHandler)(int code, const char* func, unsigned int line);
    static void SetFileErrorHandler(FileErrorHandler handler);

protected:
    void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;
    void OnEndElement(const XML_Char* name) override;

private:
    void StartElement(const XML_Char** attributes);
    void StartModelName(const XML_Char** attributes);
    void StartWritable(const XML_Char* tag, XMLPropertyType type, const XML_Char** attributes);
    void StartProperties(const XML_Char* tag, XMLPropertyType type, const XML_Char** attributes);
    // Checks a persisted id against the storage before anything is stored.
    bool CheckId(const XML_Char* tag, long id);
    void FileError(int code, const char* func, unsigned int line);
    void CloseFile();

    Element* _Root;
    unsigned long _RootLine; // line of the root element in the file
    stack<XMLElement*, kStackSize> _ElementStack;
    // Elements without a parent; they own the rest of the tree.
    LinkedList<XMLElement*> _TopLevel;
    bool _reject;
    bool _Failed;
    std::string _File;
    std::string _BaseName;
    void* _ParserBuff;
    FILE* fp;
};
