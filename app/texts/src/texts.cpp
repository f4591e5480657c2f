#include <kdura/texts.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <corvo/interlang.h>
#include <corvo/memory_stream.h>

namespace kdura {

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
    return loaded;
}

void select_language(const corvo::wstring& language) {
    corvo::interlang& table = corvo::interlang::instance();
    table.begin();
    table.set_language(language, u"");
    table.end();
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
