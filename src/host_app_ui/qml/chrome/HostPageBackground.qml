import QtQuick
import "../design"

// The backdrop behind a page's scrolling content: the window background and nothing else.
AppBackground {}
