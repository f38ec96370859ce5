#pragma once

#include <QWidget>

#include <functional>

#include "util/MonotonicClock.h"

class ChatOverlayModel;
class DarorDockHostView;

// Puts a new dock host into the chat panel and keeps the overlay model informed about it.
namespace DarorHostView {

// Creates the host, registers it as the model's host view and wires its hooks: good screen rectangles (wider than
// one point) go to the model's dockScreenRect, and leaving its window unregisters it unless a newer host has taken
// its place.
DarorDockHostView* make(ChatOverlayModel* model, std::function<void()> onPet, QWidget* parent = nullptr,
                        const MonotonicClock& clock = MonotonicClock::system());

} // namespace DarorHostView
