/*
 * Builds a tree of XMLElement objects from an XML model file while expat parses it block by block.
 * The constructor opens the file and creates the parser; LoadElements feeds the blocks, and the
 * parser calls back into OnStartElement and OnEndElement. Two pieces of state link these calls:
 * _reject holds elements off until a matching model_name has been seen, and the top of
 * _ElementStack is the element that receives properties and children. Errors in the content go
 * through FileError, whose _Failed flag stops the loop and later callbacks when the handler
 * returns.
 */
#include "lib/menu/xml_model.h"

#include "lib/base/storage_driver.h"
#include "os/except.h"
#include "os/log.h"
#include "os/paths.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// Shared by all models of the process. The constructor can already report an error, so a handler
// has to be installed before the model is built.
XMLModel::FileErrorHandler g_file_error_handler = nullptr;

bool Is(const XML_Char* a, const char* b)
{
    return strcasecmp(a, b) == 0;
}

// Any other text counts as false without an error: "TRUE" gives true, "1" and "yes" give false.
bool IsTrue(const XML_Char* text)
{
    return strcasecmp(text, "true") == 0;
}

// A whole decimal number (leading and trailing blanks allowed) within
// [low, high]; false for anything else.
bool ParseNumber(const XML_Char* text, long long low, long long high, long long* out)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    // end == text means no digits were found, as in an empty text. Otherwise end stands after the
    // last digit: "12 " gives 12, while "12x" and "0x10" stop at the x and are rejected below.
    if (end == text || errno == ERANGE)
        return false;
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0' || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// Integer values are 32 bits; texts up to 4294967295 keep their bit pattern.
bool ParseInt(const XML_Char* text, int32_t* out)
{
    // Parsed in 64 bits, then narrowed through uint32_t: 4294967295 becomes -1, 2147483648 becomes
    // INT32_MIN, and -5 stays -5.
    long long v = 0;
    if (!ParseNumber(text, INT32_MIN, UINT32_MAX, &v))
        return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

} // namespace

void XMLModel::SetFileErrorHandler(FileErrorHandler handler)
{
    g_file_error_handler = handler;
}

XMLModel::XMLModel(const char* FileName, void* pClientContext, ElementAddedCallback added,
    ElementUpdatedCallback updated, ElementRemovedCallback removed, Base_Model* extended,
    StorageDriver* storage, MissingFile missing)
    : Base_Model(pClientContext, added, updated, removed, extended, storage)
    , _Root(nullptr)
    , _RootLine(0)
    , _reject(true)
    , _Failed(false)
    , _File(FileName ? FileName : "")
    , _ParserBuff(nullptr)
    , fp(nullptr)
{
    // The last slash counts, so "usr//hx700xmls//main.xml" gives "main.xml". StartModelName
    // compares this with the name in the file.
    size_t slash = _File.find_last_of('/');
    _BaseName = slash == std::string::npos ? _File : _File.substr(slash + 1);

    // Returning here leaves fp null, so a later LoadElements parses nothing and goes on to the
    // extended model.
    if (!Create()) {
        os::log("Error:: no XML parser for %s", _File.c_str());
        FileError(6, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    fp = fopen(os::fixed_path(_File.c_str()).c_str(), "rb");
    if (!fp) {
        os::log("> cant open xml file %s", _File.c_str());
        if (missing == MissingFile::Fatal)
            FileError(6, __PRETTY_FUNCTION__, __LINE__);
    }
}

XMLModel::~XMLModel()
{
    CloseFile();
    Destroy();
    // Deleting the top-level elements is enough, because each element deletes its own children.
    // Deleting a child here as well would free it twice.
    for (_TopLevel.Reset(); !_TopLevel.AtEnd(); _TopLevel.GoNext())
        delete _TopLevel.GetCurrent();
}

void XMLModel::CloseFile()
{
    if (fp) {
        fclose(fp);
        fp = nullptr;
    }
}

// Closes the file and sets _Failed before the handler runs, since the default handler does not
// come back. If a handler does return, the calling method must return at once as well, and no
// further block is read.
void XMLModel::FileError(int code, const char* func, unsigned int line)
{
    CloseFile();
    _Failed = true;
    if (g_file_error_handler)
        g_file_error_handler(code, func, line);
    else
        global_except_handler(code, func, line);
}

void XMLModel::LoadElements()
{
    if (_Loaded)
        return;
    // Remembered now because CloseFile clears fp, and the missing root is only worth a log line
    // when there was a file to read.
    const bool opened = fp != nullptr;
    while (fp && !_Failed) {
        _ParserBuff = GetBuffer(kBlockSize);
        if (!_ParserBuff) {
            os::log("Error:: no parser buffer for %s", _File.c_str());
            break;
        }
        size_t n = fread(_ParserBuff, 1, kBlockSize, fp);
        // The end of the file is passed on as an empty final block, which lets the parser notice
        // an unfinished document. A file of 2100 bytes takes three rounds: 2048, 52 and 0 bytes.
        bool last = n == 0;
        if (!ParseBuffer(static_cast<int>(n), last)) {
            // A file error has already logged its own message, so only syntax errors are reported
            // here.
            if (!_Failed)
                os::log("Error:: %s line %lu: %s; loading stopped", _File.c_str(), ErrorLine(), ErrorText());
            break;
        }
        if (last)
            break;
    }
    // The buffer belongs to the parser, so it is not freed here, and the pointer is dropped before
    // Destroy.
    _ParserBuff = nullptr;
    CloseFile();
    Destroy();
    if (opened && !_Failed && !_Root)
        os::log("Server:: %s: no element is marked isroot", _File.c_str());
    Base_Model::LoadElements();
}

// After a file error the parser may still deliver tags from the block it already holds; the
// _Failed test makes them harmless to the tree.
void XMLModel::OnStartElement(const XML_Char* name, const XML_Char** attributes)
{
    if (_Failed)
        return;
    if (Is(name, "element"))
        StartElement(attributes);
    else if (Is(name, "model_name"))
        StartModelName(attributes);
    else if (Is(name, "is_writable"))
        return;
    else if (Is(name, "writable_int"))
        StartWritable(name, XMLPropertyType::Int, attributes);
    else if (Is(name, "writable_bool"))
        StartWritable(name, XMLPropertyType::Bool, attributes);
    else if (Is(name, "writable_array"))
        StartWritable(name, XMLPropertyType::Array, attributes);
    else if (Is(name, "intprop"))
        StartProperties(name, XMLPropertyType::Int, attributes);
    else if (Is(name, "stringprop"))
        StartProperties(name, XMLPropertyType::String, attributes);
    else if (Is(name, "boolprop"))
        StartProperties(name, XMLPropertyType::Bool, attributes);
    else {
        os::log("Server:: String not supported %s", name);
        FileError(7, __PRETTY_FUNCTION__, __LINE__);
    }
}

void XMLModel::OnEndElement(const XML_Char* name)
{
    if (_Failed || _reject)
        return;
    if (Is(name, "element")) {
        XMLElement* top = _ElementStack.Top();
        if (!top)
            return;
        // Reported at the end tag, when the element has its properties and children. Children are
        // therefore reported before their parent, and the element is still on the stack during the
        // callback.
        if (_ElementAdded)
            _ElementAdded(_pClientContext_Added, top);
        _ElementStack.Pop();
    } else if (Is(name, "model_name")) {
        _reject = true;
    }
}

// Only ever clears _reject. A wrong name raises no error by itself; the first element or property
// that follows does.
void XMLModel::StartModelName(const XML_Char** attributes)
{
    for (int i = 0; attributes[i]; i += 2) {
        if (Is(attributes[i], "name") && strcasecmp(attributes[i + 1], _BaseName.c_str()) == 0)
            _reject = false;
    }
}

void XMLModel::StartElement(const XML_Char** attributes)
{
    if (_reject) {
        os::log("Server:: Check this model name vs file name %s", _File.c_str());
        FileError(7, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // Tested before the element is created, so nothing has to be freed. With the empty bottom
    // entry taking one of the 8 places, the eighth nested element is refused.
    if (_ElementStack.Full()) {
        os::log("Server:: Elements nested deeper than %d in %s", kStackSize - 1, _File.c_str());
        FileError(7, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    XMLElement* e = new XMLElement(_Storage);
    for (int i = 0; attributes[i]; i += 2) {
        const XML_Char* value = attributes[i + 1];
        if (Is(attributes[i], "title")) {
            e->SetName(value);
        } else if (Is(attributes[i], "isroot")) {
            if (IsTrue(value) && _Root) {
                os::log("Server:: %s line %lu: a second root element (the first is at line %lu)", _File.c_str(),
                    ErrorLine(), _RootLine);
                // The element is not yet in the tree or on the stack, so nobody else would free
                // it.
                delete e;
                FileError(7, __PRETTY_FUNCTION__, __LINE__);
                return;
            }
            if (IsTrue(value)) {
                e->SetRoot();
                _Root = e;
                _RootLine = ErrorLine();
            }
        } else if (Is(attributes[i], "shareall")) {
            e->SetBoolProperty("ChildrenVolatile", true);
        }
    }
    // An empty stack gives null here, which makes the element a top-level one owned by _TopLevel.
    // Otherwise the parent takes ownership; the stack itself owns nothing.
    XMLElement* parent = _ElementStack.Top();
    if (parent) {
        parent->AddChild(e);
        // AddChild has already counted the new element, hence the minus one: the first child gets
        // 0, the second 1.
        e->SetIntProperty("childcount", parent->GetChildCount() - 1);
    } else {
        _TopLevel.PushToBack(e);
    }
    _ElementStack.Push(e);
}

// Must run before AddProperty, which may write a default to the storage. With 100 records the ids
// 1 to 99 pass, 0 and 100 are file errors, and -1 passes as "not persisted".
bool XMLModel::CheckId(const XML_Char* tag, long id)
{
    if (id == -1)
        return true;
    int records = _Storage->settings_count();
    // Record 0 doubles as the mark of an unused record, so no setting lives there.
    if (id >= 1 && id < records)
        return true;
    os::log(
        "Server:: %s id %ld outside the settings store (1 to %d) in %s", tag, id, records - 1, _File.c_str());
    FileError(7, __PRETTY_FUNCTION__, __LINE__);
    return false;
}

// Gathers all attributes into locals first and adds the property only when the whole tag has
// passed the checks, so a bad tag leaves neither a property nor a stored default behind.
void XMLModel::StartWritable(const XML_Char* tag, XMLPropertyType type, const XML_Char** attributes)
{
    if (!_Storage) {
        os::log("Server:: %s without a settings store in %s", tag, _File.c_str());
        FileError(7, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    XMLElement* top = _ElementStack.Top();
    if (!top) {
        os::log("Server:: %s outside any element in %s", tag, _File.c_str());
        FileError(7, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const XML_Char* propName = nullptr;
    bool haveId = false;
    long long id = -1;
    int32_t intValue = 0;
    bool boolValue = false;
    bool shared = false;
    bool direct = false;
    long long arrayLen = -1;
    // Zeroed because a tag may give fewer values than arraylen: arraylen 4 with the values 7 and 9
    // yields 7, 9, 0, 0.
    uint8_t array[kMaxArrayLength] = {};
    int values = 0;
    for (int i = 0; attributes[i]; i += 2) {
        const XML_Char* attr = attributes[i];
        const XML_Char* value = attributes[i + 1];
        bool bad = false;
        if (Is(attr, "id")) {
            // The limits keep the id within 32 bits, so the later casts to long and int lose
            // nothing.
            haveId = ParseNumber(value, -1, INT32_MAX, &id);
            bad = !haveId;
        } else if (Is(attr, "name")) {
            propName = value;
        } else if (Is(attr, "shared")) {
            shared = true;
        } else if (Is(attr, "directwrite")) {
            direct = IsTrue(value);
        } else if (type == XMLPropertyType::Int && Is(attr, "value")) {
            bad = !ParseInt(value, &intValue);
        } else if (type == XMLPropertyType::Bool && Is(attr, "value")) {
            boolValue = IsTrue(value);
        } else if (type == XMLPropertyType::Array && Is(attr, "arraylen")) {
            bad = !ParseNumber(value, 1, kMaxArrayLength, &arrayLen);
        } else if (type == XMLPropertyType::Array && strncasecmp(attr, "value", 5) == 0) {
            // Values are placed in the order they appear; the digits after "value" are not read.
            // Since arrayLen is at most kMaxArrayLength, the test against it also keeps the index
            // inside the array.
            long long byte = 0;
            // Values come after arraylen, one byte each, and no more than it allows.
            bad = arrayLen < 0 || values >= arrayLen || !ParseNumber(value, 0, 255, &byte);
            if (!bad)
                array[values++] = static_cast<uint8_t>(byte);
        } else if (type != XMLPropertyType::Array) {
            // Unknown attributes are errors for ints and bools, while a writable_array skips them.
            bad = true;
        }
        if (bad) {
            os::log("Server:: %s: bad attribute %s=\"%s\" in %s", tag, attr, value, _File.c_str());
            FileError(7, __PRETTY_FUNCTION__, __LINE__);
            return;
        }
    }
    if (!haveId || !propName || !propName[0] || (type == XMLPropertyType::Array && arrayLen < 0)) {
        os::log("Server:: %s needs %s in %s", tag,
            !haveId                           ? "an id"
                : (!propName || !propName[0]) ? "a name"
                                              : "an arraylen",
            _File.c_str());
        FileError(7, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    if (!CheckId(tag, static_cast<long>(id)))
        return;
    if (id == -1)
        os::log("Server:: %s line %lu: %s %s has id -1: kept in memory, not stored", _File.c_str(), ErrorLine(),
            tag, propName);
    int len = type == XMLPropertyType::Array ? static_cast<int>(arrayLen)
        : type == XMLPropertyType::Int       ? 4
                                             : 1;
    // The limit concerns persisted values only: an array of 5 bytes is refused with id 12 but
    // accepted with id -1.
    if (id != -1 && len > XMLElementData::kMaxStoredLength) {
        os::log("Server:: %s %s of %d bytes: a setting holds at most %d in %s", tag, propName, len,
            XMLElementData::kMaxStoredLength, _File.c_str());
        FileError(7, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const void* value = type == XMLPropertyType::Array ? static_cast<const void*>(array)
        : type == XMLPropertyType::Int                 ? static_cast<const void*>(&intValue)
                                                       : static_cast<const void*>(&boolValue);
    if (!top->AddProperty(propName, type, value, static_cast<int>(id), len, nullptr, shared, direct, false))
        FileError(7, __PRETTY_FUNCTION__, __LINE__);
}

// The attribute's name becomes the property's name and its text the value, all with id -1, so
// nothing here touches the storage. Properties added before a bad attribute stay on the element.
void XMLModel::StartProperties(const XML_Char* tag, XMLPropertyType type, const XML_Char** attributes)
{
    XMLElement* top = _ElementStack.Top();
    if (_reject || !top) {
        os::log("Server:: %s outside any element in %s", tag, _File.c_str());
        FileError(7, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    for (int i = 0; attributes[i]; i += 2) {
        const XML_Char* attr = attributes[i];
        const XML_Char* text = attributes[i + 1];
        bool added = false;
        if (type == XMLPropertyType::Int) {
            int32_t v = 0;
            added
                = ParseInt(text, &v) && top->AddProperty(attr, type, &v, -1, 4, nullptr, false, false, false);
        } else if (type == XMLPropertyType::Bool) {
            bool v = IsTrue(text);
            added = top->AddProperty(attr, type, &v, -1, 1, nullptr, false, false, false);
        } else {
            added = top->AddProperty(attr, type, text, -1, 0, nullptr, false, false, false);
        }
        if (!added) {
            os::log("Server:: %s: bad attribute %s=\"%s\" in %s", tag, attr, text, _File.c_str());
            FileError(7, __PRETTY_FUNCTION__, __LINE__);
            return;
        }
    }
}
