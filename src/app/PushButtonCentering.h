#pragma once

#include <QPushButton>

// A push button that can put itself in the horizontal middle of its window.
class PushButtonCentering final : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    // Sets the button's left edge to (width - its own width) / 2.
    void Recenter(int width);
};
