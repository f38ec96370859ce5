#pragma once

class QWidget;

// Shows a window of ours that the user asked for, in front and active. The buddy and the chat panel float above every
// other window; while one of them shows, the window is kept above as well until it loses the activation, so they
// never hide what the user just opened, and afterwards cover it again as they cover any other window.
void presentWindow(QWidget* window);
