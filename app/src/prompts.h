#pragma once
// The message boxes and file dialogs of kdura's windows go through one
// replaceable object, so that tests answer them without a modal loop.
#include <QString>

class QWidget;

namespace corvo {
class settings_file;
}

namespace kdura {

class user_prompts {
public:
    virtual ~user_prompts() = default;
    // The file to save to; empty when the user cancelled.
    virtual QString save_file_name(QWidget* parent, const QString& folder) = 0;
    // A box with one OK button.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The prompts in use: Qt's dialogs unless a test installed its own.
user_prompts& prompts();
// Tests: answer every prompt of the process (nullptr restores Qt's dialogs).
void set_prompts(user_prompts* replacement);

// Writes group's pending changes; when that fails, tells the user which file
// could not be saved and the system's reason, in a warning box. True when
// the changes are in the file.
bool save_settings_or_tell(QWidget* parent, corvo::settings_file& group);

// A standard-library error where a window sets its texts, in a critical box
// titled "Exception".
void show_exception(QWidget* parent, const char* what);

}  // namespace kdura
