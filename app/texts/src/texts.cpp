#include <kdura/texts.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include <corvo/interlang.h>
#include <corvo/memory_stream.h>

namespace kdura {

namespace {

// Qt's own texts (the standard buttons, the file list's headers, the edit
// menus) in the table's language, from Qt's translations where the system
// has them, and the dates and file types Qt shows in that language's form;
// for English, the system's own form.
void follow_with_qt_texts(const corvo::wstring& language) {
    static QTranslator* installed = nullptr;
    if (QCoreApplication::instance() == nullptr) return;
    QLocale::setDefault(language == u"en" ? QLocale::system() : QLocale(QString::fromStdU16String(language)));
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (language == u"en") return;
    auto* translator = new QTranslator;
    const QString name = QStringLiteral("qtbase_") + QString::fromStdU16String(language);
    if (translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator))
        installed = translator;
    else
        delete translator;
}

}  // namespace

bool load_texts(const corvo::wstring& language) {
    QByteArray bytes;
    QFile resource(QStringLiteral(":/interlang"));
    if (resource.open(QIODevice::ReadOnly)) bytes = resource.readAll();

    // The stream reads the bytes in place; they outlive it.
    corvo::memory_stream in;
    if (!bytes.isEmpty()) in.attach(bytes.constData(), static_cast<std::size_t>(bytes.size()));

    corvo::interlang& table = corvo::interlang::instance();
    table.begin();
    const bool loaded = !bytes.isEmpty() && table.load(in);
    table.set_language(language, u"");
    table.end();
    follow_with_qt_texts(table.current_language());
    return loaded;
}

void select_language(const corvo::wstring& language) {
    corvo::interlang& table = corvo::interlang::instance();
    table.begin();
    table.set_language(language, u"");
    table.end();
    follow_with_qt_texts(table.current_language());
}

corvo::wstring current_language() {
    return corvo::interlang::instance().current_language();
}

corvo::wstring tr(const corvo::wstring& key) {
    return corvo::interlang::instance().translate(key);
}

corvo::wstring tr_tag(const corvo::wstring& key, const corvo::wstring& value) {
    return corvo::interlang::instance().translate_tag(key, value);
}

}  // namespace kdura
