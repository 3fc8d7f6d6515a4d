"""Small page actions shared by the main page's end-to-end tests."""

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.ui import WebDriverWait

WAIT_S = 30


def wait_for(driver, condition, message=""):
    """Polls condition(driver) until it gives a true value (or fails after WAIT_S seconds)."""
    return WebDriverWait(driver, WAIT_S, poll_frequency=0.05).until(lambda d: condition(d), message)


def press(driver, *keys, held=()):
    """Real key presses: `keys` typed while the modifier keys `held` are down."""
    chain = ActionChains(driver)
    for key in held:
        chain.key_down(key)
    chain.send_keys(*keys)
    for key in reversed(held):
        chain.key_up(key)
    chain.perform()
