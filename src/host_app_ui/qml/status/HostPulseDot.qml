import QtQuick

// The small status dot at the head of the compact dashboard: a 7 px circle in `color`, with no
// motion of its own.
Rectangle {
    width: 7
    height: 7
    radius: 3.5
    antialiasing: true
}
