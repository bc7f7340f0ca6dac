/*
 * Fills a test root with the files and folders a unit has, and adjusts its configuration by
 * editing the text of the files in place. lay_out_unit() must copy sys_config before it sets
 * switches, because set_config_switch() reads and rewrites the copy in the root. The source files
 * under data/ are only read.
 */
#include "tests/support/unit_root.h"

#include <dirent.h>
#include <stdexcept>
#include <sys/stat.h>

namespace test {

void set_config_switch(const std::string& config_file, const std::string& name, bool on)
{
    // Each search starts where the last one ended, and a miss is passed on as npos to the single
    // check below.
    std::string text = read_file(config_file);
    size_t at = text.find("title=\"" + name + "\"");
    size_t prop = at == std::string::npos ? at : text.find("<boolprop value=\"", at);
    size_t end = prop == std::string::npos ? prop : text.find('"', prop + 17);
    // If the element closes before the property found, that property belongs to a later element,
    // and replacing it would change the wrong parameter.
    if (end == std::string::npos || text.find("</element>", at) < prop)
        throw std::runtime_error("no switch " + name + " in " + config_file);
    // 17 is the length of the searched text up to and including its opening quote, so only what
    // stands between the quotes is replaced.
    text.replace(prop + 17, end - (prop + 17), on ? "true" : "false");
    write_file(config_file, text);
}

void set_config_int(const std::string& config_file, const std::string& name, int value)
{
    std::string text = read_file(config_file);
    size_t at = text.find("title=\"" + name + "\"");
    size_t prop = at == std::string::npos ? at : text.find("<intprop value=\"", at);
    size_t end = prop == std::string::npos ? prop : text.find('"', prop + 16);
    if (end == std::string::npos || text.find("</element>", at) < prop)
        throw std::runtime_error("no int parameter " + name + " in " + config_file);
    // Here the searched text, up to its opening quote, has 16 characters.
    text.replace(prop + 16, end - (prop + 16), std::to_string(value));
    write_file(config_file, text);
}

void lay_out_unit(
    const TempRoot& root, const std::string& edition, const std::map<std::string, bool>& switches)
{
    for (const char* d :
        { "ufs", "nv_settings", "tmp", "var/run", "dev", "media", "usr/hx700xmls", "usr/sbin" })
        root.mkdir(d);
    const std::string models = source_path("data/usr/hx700xmls");
    if (DIR* dir = opendir(models.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
                write_file(root.at("usr/hx700xmls/" + name), read_file(models + "/" + name));
        }
        closedir(dir);
    }
    for (const char* f : { "sys_config", "sys_config_remote" })
        write_file(root.at(f), read_file(source_path("data/config/" + edition + "/" + f)));
    write_file(root.at("sys_config_sxa"), read_file(source_path("data/config/sys_config_sxa")));
    write_file(root.at("dev/watchdog"), "");

    // Defaults come first and the caller's switches overwrite them. A name that sys_config lacks
    // makes set_config_switch() throw.
    std::map<std::string, bool> all
        = { { "StartHx700Client", false }, { "StartKP350Client", false }, { "KelvaneServer", false } };
    if (edition != "sxa")
        all["StartSxaClient"] = false;
    for (const auto& s : switches)
        all[s.first] = s.second;
    for (const auto& s : all)
        set_config_switch(root.at("sys_config"), s.first, s.second);
}

void write_program(const TempRoot& root, const std::string& name, const std::string& script)
{
    // Makes the folder itself, so that it also works in a root without lay_out_unit().
    root.mkdir("usr/sbin");
    const std::string path = root.at("usr/sbin/" + name);
    write_file(path, script);
    chmod(path.c_str(), 0755);
}

} // namespace test
