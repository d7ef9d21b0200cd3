// Program entry: start the toolkit and run the main window until it closes.
#include "platform/ui/loop.h"
#include "shell/shell.h"

int main(int argc, char** argv) { return ui_main(argc, argv, shell_run); }
