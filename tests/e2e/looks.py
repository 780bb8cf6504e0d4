"""What the setup window looks like, as colours at canvas points: the fixed colours of its design, the
points at which to read them (well inside shapes, away from edges and labels) and the recognition of
each screen from a capture. Text is never read from pixels: fonts differ between machines."""

# Colours, 0xRRGGBB.
BACKGROUND = 0x08090B
FOOTER = 0x121418
PRIMARY = 0x14D0E3            # also links, progress fill and most focus outlines
PRIMARY_HOVER = 0x3DE6F5
PRIMARY_PRESSED = 0x0892A8
SECONDARY = 0x181B20
SECONDARY_HOVER = 0x1F232A
TRACK = 0x1F232A
CLOSE_HOVER = 0xFF4D5E
FOCUS_SECONDARY = 0x576170

TOLERANCE = 2   # per channel: rounding in the blend of a colour at less than full opacity

# Canvas rectangles [left, top, right, bottom].
CLOSE = (474, 0, 520, 40)
PRIMARY_BUTTON = (384, 286, 488, 322)
SECONDARY_PAIRED = (280, 286, 376, 322)
TRACK_RECT = (32, 212, 488, 216)
CONSENT_LINE_1 = (32, 204, 488, 224)
CONSENT_LINE_2 = (32, 224, 488, 244)
NOTICES_ROW = (32, 290, 280, 318)   # the notices link's row in the footer, left of the buttons

# Points to read: inside the shapes, left of the centred labels, clear of the rounded corners.
PRIMARY_POINT = (390, 292)
SECONDARY_POINT = (286, 292)
CLOSE_POINT = (480, 6)            # inside the close button, clear of its glyph through (497, 20)
CAPTION_POINT = (240, 20)         # the top band where nothing lies
EMPTY_POINT = (260, 90)           # client area below the band where nothing lies
TRACK_POINTS = [(60, 214), (260, 214), (460, 214)]


def rgb(colour):
    return (colour >> 16) & 255, (colour >> 8) & 255, colour & 255


def blend(colour, opacity, under):
    """The colour drawn at OPACITY over UNDER, as a 0xRRGGBB value."""
    parts = [round(c * opacity + u * (1 - opacity)) for c, u in zip(rgb(colour), rgb(under))]
    return (parts[0] << 16) | (parts[1] << 8) | parts[2]


DISABLED = blend(PRIMARY, 0.4, FOOTER)   # Install while the release is not known yet
PRIMARY_LOOKS = (PRIMARY, PRIMARY_HOVER, PRIMARY_PRESSED)
SECONDARY_LOOKS = (SECONDARY, SECONDARY_HOVER)


def near(pixel, colour, tolerance=TOLERANCE):
    return all(abs(p - c) <= tolerance for p, c in zip(pixel, rgb(colour)))


def near_any(pixel, colours):
    return any(near(pixel, colour) for colour in colours)


def name(pixel):
    return "0x%02X%02X%02X" % pixel


def coverage(pixel, colour, under, tolerance=12):
    """How much of COLOUR an antialiased pixel over UNDER holds (0 to 1), or None when the pixel is no
    blend of the two (a pixel of another colour)."""
    fg, bg = rgb(colour), rgb(under)
    span = sum((f - b) ** 2 for f, b in zip(fg, bg))
    alpha = sum((p - b) * (f - b) for p, f, b in zip(pixel, fg, bg)) / span
    alpha = min(max(alpha, 0.0), 1.0)
    if any(abs(p - (b + alpha * (f - b))) > tolerance for p, f, b in zip(pixel, fg, bg)):
        return None
    return alpha


def inked(pixel, colour, under, least=0.5):
    """True for a pixel that is mostly COLOUR drawn over UNDER: the body of a glyph or a line."""
    alpha = coverage(pixel, colour, under)
    return alpha is not None and alpha >= least


PREPARING, READY, INSTALLING, INSTALLER_RUNNING, FAILED, NOTICES = (
    "preparing", "ready", "installing", "installer-running", "failed", "notices")


def screen_of(image):
    """The screen a capture shows, from the buttons, the progress track and the consent line; None
    when it matches none (a frame in between, or something wrong)."""
    primary, secondary = image.at(*PRIMARY_POINT), image.at(*SECONDARY_POINT)
    paired = near_any(secondary, SECONDARY_LOOKS)
    track = all(near_any(image.at(*point), (TRACK, PRIMARY)) for point in TRACK_POINTS)
    if near(primary, DISABLED) and paired:
        return PREPARING
    if near_any(primary, PRIMARY_LOOKS) and paired:
        consent = any(not near(pixel, BACKGROUND) for pixel in image.region(*CONSENT_LINE_2))
        return READY if consent else FAILED
    if near(secondary, FOOTER) and near_any(primary, SECONDARY_LOOKS):
        return INSTALLING if track else NOTICES
    if near(secondary, FOOTER) and near(primary, FOOTER) and track:
        return INSTALLER_RUNNING
    return None
