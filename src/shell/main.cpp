// Program entry: start the toolkit and run the main window until it closes.
#include <QApplication>

#include "shell/shell.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return shell_run();
}
