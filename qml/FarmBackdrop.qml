import QtQuick

// The room behind the farm: the weather picture, night and dusk light over it, and the weather's motion.
Item {
    id: backdrop

    property string imagePrefix: ""
    property var atmosphere: null
    property bool active: false
    property bool reduceMotion: false

    readonly property var fallback: ({ weather: "cloudy", phase: "day", daylight: 1, motion: "off" })
    readonly property var scene: atmosphere ? atmosphere : fallback
    readonly property string weather: scene.weather !== undefined ? scene.weather : "cloudy"
    readonly property string phase: scene.phase !== undefined ? scene.phase : "day"
    readonly property real daylight: scene.daylight !== undefined ? scene.daylight : 1
    readonly property string motion: scene.motion !== undefined ? scene.motion : "off"

    readonly property bool falling: weather === "rain" || weather === "storm" || weather === "snow"
    readonly property bool starry: daylight < 0.2
    readonly property bool lightMotion: motion !== "standard"
    readonly property bool animating: active && visible && !reduceMotion && motion !== "off" && (falling || starry)
    readonly property real cornerRadius: imagePrefix === "" ? 16 : 0

    // Seconds of the day while animating; a still picture is always drawn at the same instant.
    property real time: 11

    // The room's pictures are decoded at the size they are shown, so the software renderer copies
    // them under the moving pet instead of filtering them down on every pet frame (which costs more
    // than the sprite, spread over Qt's painting threads). After a resize they are decoded again
    // once the size has held for a moment; until then the last ones are drawn scaled.
    property size pictureSize: Qt.size(0, 0)
    property bool picturesSized: false

    function settlePictures() {
        if (!(stillRoom.width > 0 && stillRoom.height > 0))
            return
        pictureSize = Qt.size(stillRoom.width, stillRoom.height)
        picturesSized = true
    }

    function roomResized() {
        if (picturesSized)
            pictureSettle.restart()
        else
            settlePictures()
    }

    Timer {
        id: pictureSettle
        objectName: "pictureSettle"
        interval: 250
        onTriggered: backdrop.settlePictures()
    }

    function frame() {
        time = animating ? (Date.now() / 1000) % 86400 : 11
    }

    onAnimatingChanged: frame()
    onAtmosphereChanged: frame()
    Component.onCompleted: settlePictures()

    // One of the room's pictures. The first is decoded off the GUI thread; later ones (a new size
    // or weather) in place, so the room never shows a frame without its picture.
    component RoomPicture: Image {
        property string name: ""
        property bool shown: false

        anchors.fill: parent
        // The size is set before the first source, so no picture is decoded at its full size.
        source: backdrop.picturesSized && backdrop.imagePrefix !== "" && name !== "" ? backdrop.imagePrefix + name : ""
        fillMode: Image.PreserveAspectFit
        sourceSize: backdrop.pictureSize
        // On the software renderer, filtering a picture shown pixel for pixel changes nothing but
        // the cost: Qt's raster engine draws a filtered picture span by span, spread over its
        // painting threads. A GPU filters for free, and smooths a picture placed between pixels.
        smooth: GraphicsInfo.api !== GraphicsInfo.Software
                || backdrop.pictureSize.width !== width || backdrop.pictureSize.height !== height
        cache: false
        asynchronous: !shown
        onStatusChanged: if (status === Image.Ready) shown = true
    }

    // The still room: its picture with the light over it, in whole pixels. While the weather moves
    // over the whole scene the software renderer draws the room anew on every tick, which with its
    // pictures at the size they are shown is a copy. (A layer of it, copied instead, cost more: the
    // layer is drawn with its alpha, and the X server was sent more of the window.)
    Item {
        id: stillRoom
        width: Math.ceil(backdrop.width)
        height: Math.ceil(backdrop.height)
        onWidthChanged: backdrop.roomResized()
        onHeightChanged: backdrop.roomResized()

        Rectangle {
            anchors.fill: parent
            visible: backdrop.imagePrefix === ""
            color: "#77885b"
            radius: 16
        }

        RoomPicture {
            objectName: "weatherPicture"
            visible: backdrop.imagePrefix !== ""
            name: backdrop.weather
        }

        RoomPicture {
            opacity: 1 - backdrop.daylight
            visible: backdrop.imagePrefix !== "" && opacity > 0
            name: backdrop.daylight < 1 ? "night" : ""
        }

        Rectangle {
            anchors.fill: parent
            radius: backdrop.cornerRadius
            color: "#0a132e"
            opacity: (1 - backdrop.daylight)
                     * ((backdrop.weather === "sunny" || backdrop.weather === "cloudy") ? 0.12 : 0.28)
            visible: opacity > 0
        }

        Rectangle {
            anchors.fill: parent
            radius: backdrop.cornerRadius
            color: "#ff914d"
            opacity: 0.12
            visible: backdrop.phase === "dusk"
        }
    }

    // The weather's motion. Every raindrop falls at the same speed and wraps at the bottom, so rain
    // is one pattern drawn once and moved, instead of the whole scene drawn again on every tick.
    // Stars and snowflakes move or fade one by one, as small items whose properties follow the time.
    Item {
        id: motionLayer
        anchors.fill: parent
        clip: true
        visible: backdrop.falling || backdrop.starry

        readonly property real w: width
        readonly property real h: height
        readonly property real t: backdrop.time
        readonly property string weather: backdrop.weather
        readonly property bool raining: backdrop.falling && weather !== "snow"
        readonly property int count: backdrop.lightMotion ? 35 : (weather === "storm" ? 125 : 85)
        readonly property real speed: weather === "snow" ? 0.07 : (weather === "storm" ? 0.85 : 0.6)

        function frac(v) { return v - Math.floor(v) }

        Repeater {
            model: backdrop.starry && motionLayer.visible ? (backdrop.lightMotion ? 8 : 15) : 0
            Rectangle {
                readonly property int s: index + 1
                readonly property real r: 1 + (index % 3) * 0.5
                x: (0.06 + ((s * 0.613) % 0.88)) * motionLayer.w - r
                y: (0.03 + ((s * s * 0.117) % 0.28)) * motionLayer.h - r
                width: 2 * r
                height: 2 * r
                radius: r
                antialiasing: true
                color: "white"
                opacity: 0.25 + 0.55 * Math.abs(Math.sin(0.9 * motionLayer.t + 1.7 * s))
            }
        }

        // Rain: every streak starts where its drop is and is cut off at the scene's bottom edge.
        // The drops at time 0 are drawn once into a pattern a little taller than the scene, so a
        // streak is never cut at the pattern's own edge, and two copies of it, one above the
        // other, are moved down together. The copy above would also bring back the tails of drops
        // just past the bottom, so the copies stay below a thin top band, which is drawn anew
        // each tick with just the drops that start in it.
        readonly property real tail: 0.022 * h
        readonly property real band: Math.ceil(tail) + 2
        readonly property real shift: frac(t * speed) * h

        function rainStreaks(ctx, top, bottom, moving) {
            ctx.strokeStyle = "rgba(255,255,255,.48)"
            ctx.lineWidth = 0.7
            ctx.beginPath()
            for (let i = 0; i < count; ++i) {
                const x = frac(i * 0.6180339887) * w
                const y = frac(i * i * 0.371 + i * 0.217 + (moving ? t * speed : 0)) * h
                if (y < top || y >= bottom)
                    continue
                ctx.moveTo(x, y)
                ctx.lineTo(x - 0.012 * w, y + tail)
            }
            ctx.stroke()
        }

        Repeater {
            model: motionLayer.raining && motionLayer.visible ? 2 : 0
            Item {
                readonly property bool upper: index === 1
                width: motionLayer.w
                y: upper ? motionLayer.band : Math.max(motionLayer.shift, motionLayer.band)
                height: Math.max(0, upper ? motionLayer.shift + pattern.height - motionLayer.h - y : motionLayer.h - y)
                clip: true
                Canvas {
                    id: pattern
                    width: Math.ceil(motionLayer.w)
                    height: Math.ceil(motionLayer.h + motionLayer.tail) + 2
                    smooth: false
                    y: motionLayer.shift - (parent.upper ? motionLayer.h : 0) - parent.y
                    onAvailableChanged: if (available) requestPaint()
                    onWidthChanged: requestPaint()
                    onHeightChanged: requestPaint()
                    Connections {
                        target: motionLayer
                        function onCountChanged() { pattern.requestPaint() }
                    }
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.clearRect(0, 0, width, height)
                        if (motionLayer.w > 0 && motionLayer.h > 0)
                            motionLayer.rainStreaks(ctx, 0, motionLayer.h, false)
                    }
                }
            }
        }

        Canvas {
            id: rainTop
            visible: motionLayer.raining
            width: Math.ceil(motionLayer.w)
            height: Math.min(motionLayer.band, Math.ceil(motionLayer.h))
            smooth: false
            onAvailableChanged: if (available) requestPaint()
            Connections {
                target: motionLayer
                function onTChanged() { if (rainTop.visible) rainTop.requestPaint() }
                function onCountChanged() { if (rainTop.visible) rainTop.requestPaint() }
            }
            onVisibleChanged: if (visible) requestPaint()
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.clearRect(0, 0, width, height)
                if (motionLayer.w > 0 && motionLayer.h > 0)
                    motionLayer.rainStreaks(ctx, 0, height, true)
            }
        }

        Repeater {
            model: backdrop.weather === "snow" && motionLayer.visible ? motionLayer.count : 0
            Rectangle {
                readonly property real r: 1 + (index % 3) * 0.5
                x: motionLayer.frac(index * 0.6180339887) * motionLayer.w + Math.sin(motionLayer.t + index) * 4 - r
                y: motionLayer.frac(index * index * 0.371 + index * 0.217 + motionLayer.t * motionLayer.speed)
                   * motionLayer.h - r
                width: 2 * r
                height: 2 * r
                radius: r
                antialiasing: true
                color: Qt.rgba(1, 1, 1, 0.8)
            }
        }
    }

    Timer {
        interval: backdrop.lightMotion ? 67 : 42
        repeat: true
        running: backdrop.animating
        onTriggered: backdrop.frame()
    }
}
