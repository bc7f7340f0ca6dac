#pragma once
// Helpers of the model tests: model files written into a temporary root, and
// a file-error handler that records instead of ending the program.

#include "lib/menu/xml_model.h"
#include "tests/support/test_util.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace test {

// Records the codes of file errors while it lives.
class FileErrors {
public:
    FileErrors()
    {
        codes().clear();
        XMLModel::SetFileErrorHandler(&FileErrors::Record);
    }
    ~FileErrors() { XMLModel::SetFileErrorHandler(nullptr); }
    FileErrors(const FileErrors&) = delete;
    FileErrors& operator=(const FileErrors&) = delete;

    static std::vector<int>& codes()
    {
        static std::vector<int> list;
        return list;
    }
    // The first code, 0 when there was none.
    int first() const { return codes().empty() ? 0 : codes().front(); }

private:
    static void Record(int code, const char*, unsigned int) { codes().push_back(code); }
};

// Writes xml as "<root>/models/<name>" and returns the absolute model path
// "/models/<name>" (resolved under the root by the loader).
inline std::string WriteModel(const TempRoot& root, const std::string& name, const std::string& xml)
{
    root.mkdir("models");
    write_file(root.at("models/" + name), xml);
    return "/models/" + name;
}

// A model document: body inside <model_name name="..."> with the usual declaration.
inline std::string Doc(const std::string& model_name, const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model_name name=\"" + model_name + "\">\n" + body
        + "\n</model_name>\n";
}

} // namespace test
