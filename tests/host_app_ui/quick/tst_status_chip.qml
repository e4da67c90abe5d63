import QtQuick
import QtTest
import "qrc:/norvane/qml/design"

// The chip's word: its role's own, a given label instead, and an unknown role drawn as stopped.
TestCase {
    name: "HostStatusChip"
    when: windowShown

    Component {
        id: chip
        HostStatusChip {}
    }

    function test_text_data() {
        return [
            { tag: "role word", role: "advertised", label: undefined, text: "Advertised" },
            { tag: "label wins", role: "streaming", label: "Streaming to Ana", text: "Streaming to Ana" },
            { tag: "empty label", role: "ready", label: "", text: "" },
            { tag: "unknown role", role: "bogus", label: undefined, text: "Stopped" }
        ]
    }

    function test_text(data) {
        var item = createTemporaryObject(chip, this, { role: data.role, label: data.label })
        verify(item !== null)
        compare(item.shownText, data.text)
    }
}
