#pragma once

// A full-screen window of another X client over the whole desktop, as a video
// player's or a presentation's, for the scenario in which everything the app
// shows is covered.

#include <QString>

struct xcb_connection_t;

namespace quietlume::bench {

class CoverWindow {
public:
    // Opens its own connection to `display` and maps the window, asking the window
    // manager for the full-screen state.
    explicit CoverWindow(const QString &display);
    ~CoverWindow();
    CoverWindow(const CoverWindow &) = delete;
    CoverWindow &operator=(const CoverWindow &) = delete;

    bool shown() const { return m_window != 0; }

private:
    xcb_connection_t *m_connection = nullptr;
    unsigned int m_window = 0;
};

}  // namespace quietlume::bench
