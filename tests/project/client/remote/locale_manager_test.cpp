// The locale manager over a real languages model: lookups by language index,
// the very key pointer where nothing is translated, UTF-8 texts as single
// bytes, and one notification per real change.

#include "lib/menu/xml_model.h"
#include "project/client/remote/locale_manager.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

const char* kLanguages = R"(<?xml version="1.0" encoding="UTF-8"?>
<model_name name="languages.xml">
  <element title="Languages" isroot="true">
    <element title="Menu">
      <stringprop german="Menü" dutch="Menu" spanish="Menú" italian="Menu" french="Menu"/>
    </element>
    <element title="Volume">
      <stringprop german="Lautstärke"/>
    </element>
    <element title="Euro">
      <stringprop german="€ Ā x"/>
    </element>
  </element>
</model_name>
)";

class Recorder : public locale_update_event_handler {
public:
    void handle_locale_update_event(event_args* args) override
    {
        ++calls;
        handled_in = args->is_handled();
        if (manager)
            seen = manager->translate("Menu");
    }
    int calls = 0;
    bool handled_in = true;
    locale_manager* manager = nullptr;
    std::string seen;
};

class LocaleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.mkdir("models");
        test::write_file(root.at("models/languages.xml"), kLanguages);
        model.reset(
            new XMLModel("/models/languages.xml", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        model->LoadElements();
    }
    test::TempRoot root;
    std::unique_ptr<XMLModel> model;
    locale_manager locale;
};

TEST_F(LocaleTest, LooksUpTheTextOfTheLanguageAsSingleBytes)
{
    locale.set_model(model.get());
    struct Case {
        int language;
        const char* key;
        const char* expected; // null: the key itself comes back
    } cases[] = {
        { 1, "Menu", "Men\xFC" }, { 1, "menu", "Men\xFC" }, // titles match in any case
        { 3, "Menu", "Men\xFA" }, { 5, "Menu", "Menu" }, { 1, "Volume", "Lautst\xE4rke" },
        { 2, "Volume", nullptr }, // no Dutch text on that element
        { 1, "Missing", nullptr }, // no element
        { 6, "Menu", nullptr }, // no language 6
        { -1, "Menu", nullptr }, { 1, "Euro", "? ? x" }, // outside Latin-1
    };
    for (const Case& c : cases) {
        locale.set_language(c.language);
        const char* got = locale.translate(c.key);
        if (!c.expected)
            EXPECT_EQ(got, c.key) << c.language << " " << c.key;
        else
            EXPECT_STREQ(got, c.expected) << c.language << " " << c.key;
    }
}

TEST_F(LocaleTest, EnglishAndAMissingModelGiveTheVeryPointer)
{
    const char* key = "Menu";
    EXPECT_EQ(locale.translate(key), key); // no model yet
    locale.set_language(1);
    EXPECT_EQ(locale.translate(key), key); // still no model
    EXPECT_EQ(locale.translate(nullptr), nullptr);
    locale.set_model(model.get());
    EXPECT_STREQ(locale.translate(key), "Men\xFC");
    locale.set_language(0);
    EXPECT_EQ(locale.translate(key), key);
}

TEST_F(LocaleTest, TranslationStaysTheSameTextWhileTheModelLives)
{
    locale.set_model(model.get());
    locale.set_language(1);
    const char* first = locale.translate("Menu");
    locale.set_language(2);
    locale.translate("Menu");
    locale.set_language(1);
    EXPECT_EQ(locale.translate("Menu"), first);
    EXPECT_STREQ(first, "Men\xFC");
}

TEST_F(LocaleTest, NotifiesOncePerChangeWithTheManagersLockFree)
{
    locale.set_model(model.get());
    Recorder a, b;
    a.manager = &locale; // translates from inside the notification
    locale += &a;
    locale += &b;
    locale.set_language(0); // the current one
    EXPECT_EQ(a.calls, 0);
    locale.set_language(1);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_FALSE(a.handled_in);
    EXPECT_EQ(a.seen, "Men\xFC");
    locale.set_language(1);
    EXPECT_EQ(a.calls, 1);
    locale.set_language(9); // no such language: English, still a change
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(a.seen, "Menu");
    EXPECT_EQ(locale.get_language(), 9);
}

TEST(LocaleSingleton, ShippedLanguagesFileLoads)
{
    // The unit's own file: every text is reachable and German differs where expected.
    std::string path = test::source_path("data/usr/hx700xmls/languages.xml");
    XMLModel shipped(path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    shipped.LoadElements();
    locale_manager locale;
    locale.set_model(&shipped);
    locale.set_language(1);
    EXPECT_STREQ(locale.translate("Volume"), "Lautst\xE4rke");
    EXPECT_STREQ(locale.translate("NOT CONNECTED"), "NICHT VERBUNDEN");
    locale.set_language(5);
    EXPECT_STREQ(locale.translate("Line in"),
        "Entr\xE9"
        "e ligne");
}

} // namespace
