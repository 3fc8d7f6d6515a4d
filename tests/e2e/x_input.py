"""Real X input into the main window through xdotool (XTest): a user's clicks, drags, wheel
notches and keys, for what WebDriver's actions do not make as a user's hand does (a click that
moves the focus into an entry frame, a drag that selects text, a click that counts as the
user's for a new window). There is no window manager: the page fills the window, so a point of
the page is the window's corner plus the point."""

from quillory_e2e import visible_windows, window_geometry, xdotool

WIDTH = 1280  # the main window's width (a native dialog beside it has another)

BOX = "var r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height]"


def main_window():
    [window] = [w for w in visible_windows("Quillory") if window_geometry(w)["WIDTH"] == WIDTH]
    return window


def screen_point(driver, element, x=None, y=None, frame=None):
    """Where the point x, y pixels into element (its middle when not given) lies on the screen.
    An element of an entry page comes with its frame (the iframe element of the main page); the
    driver is in the main page, before and after."""
    geometry = window_geometry(main_window())
    left, top = geometry["X"], geometry["Y"]
    if frame is not None:
        frame_left, frame_top, _, _ = driver.execute_script(BOX, frame)
        left, top = left + frame_left, top + frame_top
        driver.switch_to.frame(frame)
    try:
        box_left, box_top, width, height = driver.execute_script(BOX, element)
    finally:
        if frame is not None:
            driver.switch_to.default_content()
    return (round(left + box_left + (width / 2 if x is None else x)),
            round(top + box_top + (height / 2 if y is None else y)))


def click_in_frame(driver, element, frame, x=None, y=None):
    """A user's click on an element of an entry page. Reading where it lies takes WebDriver into
    the frame, which gives that frame the keyboard focus unseen by the main page, and a click into
    a frame that has the focus moves nothing: so a click on the toolbar's empty corner takes the
    focus back to the main page first."""
    point = screen_point(driver, element, x, y, frame=frame)
    click(screen_point(driver, driver.find_element("css selector", ".toolbar"), x=2, y=2))
    click(point)


def move_to(point):
    xdotool("mousemove", "--sync", str(point[0]), str(point[1]))


def click(point):
    move_to(point)
    xdotool("click", "1")


def drag(start, end, steps=8):
    """Presses the button at start, moves to end in steps, and lets go there."""
    move_to(start)
    xdotool("mousedown", "1")
    for i in range(1, steps + 1):
        move_to((start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps))
    xdotool("mouseup", "1")


def wheel_down(point, notches):
    move_to(point)
    xdotool("click", "--repeat", str(notches), "--delay", "40", "5")


def double_ctrl():
    """Control pressed twice, 150 ms apart, into the main window (given the keyboard focus)."""
    xdotool("windowfocus", "--sync", main_window())
    xdotool("key", "--delay", "150", "Control_L", "Control_L")
