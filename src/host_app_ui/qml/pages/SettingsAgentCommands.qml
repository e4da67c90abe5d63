import QtQuick
import QtQuick.Layouts
import "../design"

// The agent-commands panel inside a form's column. The panel is given its width directly: laid
// out by the outer column it kept the heights its wrapped rows had at width 0, leaving a gap.
Item {
    property alias style: panel.style

    Layout.fillWidth: true
    implicitHeight: panel.implicitHeight

    HostAgentCommandsView {
        id: panel
        width: parent.width
    }
}
