#pragma once
// Pictures of windows for review: each test that shows a window can write
// it as <build>/screens/<name>.png, so that anyone can look at what the
// user sees without running the program.
#include <string>

#include <QImage>
#include <QString>

class QWidget;

namespace kdapptest {

// The folder of the pictures (made when missing).
QString screens_folder();
// Shows the window if it is hidden, lets it settle, and writes it as a PNG.
// Returns the file's path; empty when the picture could not be written.
QString save_screenshot(QWidget& window, const QString& name);

// A window of a private X server as the server shows it (null when it
// cannot be read), and the same once it has stopped changing: two pictures
// 300 ms apart are equal, or 30 s have passed.
QImage x_picture(const std::string& display, unsigned long window);
QImage settled_x_picture(const std::string& display, unsigned long window);

}  // namespace kdapptest
