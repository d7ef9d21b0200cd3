// The frame pacing of platform/ui (frames.cpp): which paints wait for the next frame
// while an operation runs. Internal to src/platform/ui.
#pragma once

class ListModel;
class ListView;

void frames_install();             // once the toolkit runs; later calls do nothing
void frames_note_pump();           // the loop was pumped or waited in by an operation
void frames_waiting(bool waiting);  // an operation's wait for its socket begins or ends
bool frames_operation_running();   // an operation pumped the loop a moment ago
// Scrolls the list to row when its window's next frame is painted (the latest row wins).
void frames_scroll_later(ListView* view, int row);
// Tells the view of the model's new rows when its window's next frame is painted.
void frames_announce_later(ListModel* model);
// Paints every frame held back and does every scroll waiting for one, now.
void frames_flush();
