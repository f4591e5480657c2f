#pragma once
// The message boxes and file dialogs of kdura's windows go through one
// replaceable object, so that tests answer them without a modal loop.
#include <QString>

class QWidget;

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

// A standard-library error where a window sets its texts, in a critical box
// titled "Exception".
void show_exception(QWidget* parent, const char* what);

}  // namespace kdura
