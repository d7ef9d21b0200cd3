// What the window face's parts share: the main window they report into.
#pragma once

struct Dialog;

Dialog* face_main_window();
