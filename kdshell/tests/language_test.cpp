// The menu's language follows the user's stored "Langcode" without a reload.
#include "shell_fixture.h"

namespace kdshell_test {
namespace {

using LanguageTest = ShellFixture;

TEST_F(LanguageTest, LabelsFollowTheStoredLanguageWithTheirAccents) {
    // One expected rendering per stored code. Each menu is the kind's own rows followed by the
    // shared options submenu.
    struct language_case {
        std::optional<wstring> code;  // nullopt: no "Langcode" at all
        std::vector<std::string> files;
        std::vector<std::string> drive;
    };
    // Rendered rows: "> " opens a submenu whose rows are indented two spaces, "[n]" numbers an
    // item, "-" is a separator and "(greyed)" marks a disabled item.
    const std::vector<std::string> french_options = {
        "> Klendura options",
        "  [5] Exécuter en tant qu'administrateur",
        "  [6] Purger le fichier d'échange de Windows (greyed)",
        "  -",
        "  [7] Options",
        "  -",
        "  [8] L'aide en ligne",
        "  [9] Vérifiez les mises à jour",
        "  [10] A propos de Klendura",
        "-",
    };
    const std::vector<std::string> spanish_options = {
        "> Klendura opciones",
        "  [5] Ejecutar como administrador",
        "  [6] Purga de Windows archivo de intercambio (greyed)",
        "  -",
        "  [7] Opciones",
        "  -",
        "  [8] Ayuda en línea",
        "  [9] Buscar actualizaciones",
        "  [10] Acerca de Klendura",
        "-",
    };
    // Appends the shared options to a kind's own rows. head is taken by value, so each case gets
    // its own copy.
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // French, then Spanish, then French again, so each switch is picked up by the library that is
    // already loaded. The last case has no drive rows and checks only the files menu.
    const language_case cases[] = {
        {u"fr", with({"-", "[2] Purge fichiers"}, french_options),
         with({"-", "[3] Disque erase", "[4] Nettoyer l'espace libre"}, french_options)},
        // The next right-click follows a new choice, in the same loaded library.
        {u"es", with({"-", "[2] Purgar archivos"}, spanish_options),
         with({"-", "[3] Borrado de disco", "[4] Limpie el espacio libre"}, spanish_options)},
        {u"fr", with({"-", "[2] Purge fichiers"}, french_options), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code ? narrow(*c.code) : "none");
        ASSERT_TRUE(kdura::shellext_set_langcode(*c.code));
        auto files = open_menu(host::kind_files, {"/x/a.txt", "/x/b.txt"});
        ASSERT_NE(files, nullptr);
        EXPECT_EQ(render(files->entries()), c.files);
        // An empty drive list skips the drives menu for that case.
        if (c.drive.empty()) continue;
        auto drive = open_menu(host::kind_drives, {"/media/usb"});
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(render(drive->entries()), c.drive);
    }
}

TEST_F(LanguageTest, AMissingUnknownOrUnreadableCodeFallsBackToEnglish) {
    // Each case replaces the stored code in its own way, after Spanish has been shown to be in
    // effect.
    struct fallback_case {
        const char* what;
        void (*store)();
    };
    const fallback_case cases[] = {
        {"unlisted language", [] { ASSERT_TRUE(kdura::shellext_set_langcode(u"de")); }},
        {"empty code", [] { ASSERT_TRUE(kdura::shellext_set_langcode(u"")); }},
        {"a number, not a text",
         [] {
             corvo::registry_key k;
             // Opens the current user's server key in the 64-bit view for writing, so the value
             // can be replaced directly.
             k.set_view(corvo::registry_view_64);
             ASSERT_TRUE(k.open(corvo::hkey_current_user, kdura::shellext_server_key_1(), corvo::registry_read_write));
             // The same value name now holds a DWORD instead of a text.
             k.write_dword(u"Langcode", 12);
         }},
        {"no value",
         [] {
             corvo::registry_key k;
             k.set_view(corvo::registry_view_64);
             ASSERT_TRUE(k.open(corvo::hkey_current_user, kdura::shellext_server_key_1(), corvo::registry_read_write));
             k.delete_value(u"Langcode");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Spanish is stored and checked on row 1 first, so English afterwards proves a fallback
        // and not a menu that never changed.
        ASSERT_TRUE(kdura::shellext_set_langcode(u"es"));
        auto before = open_menu(host::kind_files, {"/x/a.txt", "/x/b.txt"});
        ASSERT_NE(before, nullptr);
        ASSERT_EQ(render(before->entries())[1], "[2] Purgar archivos");
        c.store();
        auto after = open_menu(host::kind_files, {"/x/a.txt", "/x/b.txt"});
        ASSERT_NE(after, nullptr);
        auto lines = render(after->entries());
        // Row 0 is the leading separator. Rows 1 and 2 are the files item and the options submenu
        // heading.
        EXPECT_EQ(lines[1], "[2] Wipe Files");
        EXPECT_EQ(lines[2], "> Klendura Options");
    }
}

}  // namespace
}  // namespace kdshell_test
