/*
 * Prepares and watches the start of Qt's window system before any window exists.
 * prepare_window_system runs first: it keeps a platform the user chose through QT_QPA_PLATFORM or
 * -platform, refuses to go on without DISPLAY or WAYLAND_DISPLAY, and asks for wayland when that
 * is the only session. While a platform_failure_watch lives, its message handler collects the
 * plugin names Qt reports and, on Qt's fatal platform message, writes a diagnosis to stderr and
 * ends the process. Both share the file-level asked and tried lists.
 */
#include "window_system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace kdura {

namespace {

// The platform the user chose: QT_QPA_PLATFORM, else "-platform" on the
// command line; empty when Qt picks its own.
QString chosen_platform(int argc, char** argv) {
    const QString env = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (!env.isEmpty()) return env;
    // The bound i + 1 < argc makes sure argv[i + 1] exists, so a trailing "-platform" with no
    // value is ignored; the first match wins, and the environment variable wins over both.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
    return {};
}

// What the failure message names: the platforms asked for ("wayland;xcb",
// each perhaps with ":arguments"), and those Qt said it tried.
QString asked_platforms;
QStringList tried_platforms;
QtMessageHandler previous_handler = nullptr;

// Gives, for example, "DISPLAY=(unset), WAYLAND_DISPLAY=..." so the message shows which session
// variables were seen.
QString session_values() {
    auto value = [](const char* name) {
        const QString v = qEnvironmentVariable(name);
        return QStringLiteral("%1=%2").arg(QString::fromLatin1(name), v.isEmpty() ? QStringLiteral("(unset)") : v);
    };
    return value("DISPLAY") + QStringLiteral(", ") + value("WAYLAND_DISPLAY");
}

// Qt's fatal text ends with "Available platform plugins are: a, b, c."
QStringList installed_platforms(const QString& fatal) {
    const QString lead = QStringLiteral("Available platform plugins are: ");
    const qsizetype at = fatal.indexOf(lead);
    if (at < 0) return {};
    // For "...are: wayland, xcb." this gives the list wayland and xcb; without the lead the list
    // is empty and every asked platform counts as not installed.
    QString list = fatal.mid(at + lead.size()).trimmed();
    if (list.endsWith(u'.')) list.chop(1);
    return list.split(QStringLiteral(", "), Qt::SkipEmptyParts);
}

void say_platform_failure(const QString& fatal) {
    const QStringList installed = installed_platforms(fatal);
    QString text = QStringLiteral("kdura: cannot open a window: no Qt platform could start (%1).\n").arg(session_values());
    // The platforms Qt said it tried come first, then the asked ones with any ":arguments" cut off
    // and duplicates skipped, so "wayland:x;xcb" adds wayland and xcb once each.
    QStringList asked = tried_platforms;
    for (const QString& item : asked_platforms.split(u';', Qt::SkipEmptyParts))
        if (!asked.contains(item.section(u':', 0, 0))) asked << item.section(u':', 0, 0);
    if (asked.isEmpty()) text += QStringLiteral("kdura: Qt's default platform did not start.\n");
    for (const QString& name : asked) {
        if (installed.contains(name))
            text += QStringLiteral("kdura: the Qt platform \"%1\" is installed but could not reach its display server.\n")
                        .arg(name);
        else
            text += QStringLiteral("kdura: the Qt platform \"%1\" is not installed%2.\n")
                        .arg(name, name.startsWith(QStringLiteral("wayland"))
                                       ? QStringLiteral(" (Debian package qt6-wayland)")
                                       : QString());
    }
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void watch_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && message.contains(QStringLiteral("no Qt platform plugin could be initialized"))) {
        say_platform_failure(message);
        // Nothing of kdura exists yet that would need an orderly end.
        std::_Exit(1);
    }
    // "Could not find (load) the Qt platform plugin "xcb" in ...": one it tried.
    const QString lead = QStringLiteral("the Qt platform plugin \"");
    // Every non-fatal message is scanned, so the tried list grows in the order Qt reports plugins.
    if (const qsizetype at = message.indexOf(lead); at >= 0) {
        const QString name = message.mid(at + lead.size()).section(u'"', 0, 0);
        if (!name.isEmpty() && !tried_platforms.contains(name)) tried_platforms << name;
    }
    // The fatal platform message never gets here; every other message still reaches the handler
    // that was installed before.
    if (previous_handler) previous_handler(type, context, message);
}

}  // namespace

bool prepare_window_system(int argc, char** argv) {
    asked_platforms = chosen_platform(argc, argv);
    // A platform the user chose is left to Qt untouched.
    if (!asked_platforms.isEmpty()) return true;
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
        std::fputs("kdura: needs a graphical session (X11 or Wayland): neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
                   stderr);
        return false;
    }
    // With both variables set nothing is forced and Qt picks its own platform.
    if (wayland && !x11) {
        asked_platforms = QStringLiteral("wayland");
        qputenv("QT_QPA_PLATFORM", asked_platforms.toLatin1());
    }
    return true;
}

platform_failure_watch::platform_failure_watch() {
    // The previous handler is kept in file-level state and put back by the destructor.
    previous_handler = qInstallMessageHandler(watch_messages);
}

platform_failure_watch::~platform_failure_watch() {
    qInstallMessageHandler(previous_handler);
}

}  // namespace kdura
