"""Result.report: one self-contained HTML file, checked in a real headless browser."""
import datetime as dt
import os
import re
import shutil
from decimal import Decimal as D

import pytest

import kavo
from kavo import Codes, Direction, LogLevel, Side
from market import SHANGHAI, write_opens

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BEGIN = dt.datetime(2024, 1, 1, tzinfo=SHANGHAI)
SCREENSHOT = os.path.join(ROOT, "build", "report-screenshot.png")


class Swing(kavo.Strategy):
    """Buys spot and goes long and short on a swap in turns, a few times an hour."""

    def __on_backtest_tick__(self):
        minute = self.ctx.time.minute
        for code in (Codes.PURR, Codes.BTC_SWAP):
            position = self.ctx.symbols[code].position
            last = self.ctx.symbols[code].last_price
            if minute % 20 == 0:
                direction = Direction.Short if code.is_swap() and minute == 20 else Direction.Long
                opening = Side.Buy if direction == Direction.Long else Side.Sell
                self.ctx.place_order(code, direction, opening, D(1), last)
            elif minute % 20 == 10:
                for leg, closing in ((position.long, Side.Sell), (position.short, Side.Buy)):
                    if leg.size.avail:
                        self.ctx.place_order(code, leg.direction, closing, leg.size.avail, last)


@pytest.fixture(scope="module")
def result(tmp_path_factory):
    root = tmp_path_factory.mktemp("market")
    minutes = 600
    wave = [100 + 10 * ((i * 7919) % 13 - 6) / 6 + i / 50 for i in range(minutes)]
    write_opens(root, Codes.PURR, BEGIN, [p / 10 for p in wave])
    write_opens(root, Codes.BTC_SWAP, BEGIN, wave)
    cwd = os.getcwd()
    os.chdir(root)
    try:
        end = (BEGIN + dt.timedelta(minutes=minutes - 1)).strftime("%Y-%m-%d %H:%M")
        return kavo.run(Swing, None, BEGIN.strftime("%Y-%m-%d %H:%M"), end,
                        [(Codes.PURR, D("0.001"), D("0.0005"), 1), (Codes.BTC_SWAP, D("0.0005"), D("0.0002"), 5)],
                        cash=D(1000), margin=D(1000), history_size=0, log_level=(LogLevel.Error, LogLevel.Error))
    finally:
        os.chdir(cwd)


def test_report_is_one_file_without_outside_resources(result, tmp_path):
    path = tmp_path / "report.html"
    assert result.report(path) == str(path)
    page = path.read_text(encoding="utf-8")
    assert not re.search(r"<(script|link|img)[^>]+(src|href)=\"(https?:)?//", page)
    assert "Statistics" in page and "Trades" in page and str(result.stats["final_equity"]) in page
    assert result.trades.num_rows > 0 and result.trades.column("code")[0].as_py() in page


def test_report_into_a_missing_directory_is_refused(result, tmp_path):
    target = tmp_path / "missing" / "report.html"
    with pytest.raises(FileNotFoundError, match=f"the directory {re.escape(str(tmp_path / 'missing'))} does not exist"):
        result.report(target)
    assert not (tmp_path / "missing").exists()


def _browser():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver")
    if not (chromium and driver):
        pytest.skip("Chromium and its driver are not installed (make test installs Debian's chromium and "
                    "chromium-driver when run as root)")
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1400,2400"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # The browser is not ours to sanitize: a sanitizer runtime preloaded for the test run would abort it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD" and not k.endswith("SAN_OPTIONS")}
    return webdriver.Chrome(service=Service(executable_path=driver, env=env), options=options)


CHARTS_DRAWN = """
const plots = Array.from(document.querySelectorAll('.js-plotly-plot'));
return plots.map(p => Array.from(p.querySelectorAll('.scatterlayer .trace path'))
                          .filter(e => (e.getAttribute('d') || '').length > 10).length);
"""


def test_report_draws_in_a_browser(result, tmp_path):
    from selenium.webdriver.support.ui import WebDriverWait

    path = tmp_path / "report.html"
    result.report(path)
    browser = _browser()
    try:
        browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
            "window.__errors = []; addEventListener('error', e => __errors.push(String(e.message)));"
            "addEventListener('unhandledrejection', e => __errors.push(String(e.reason)));")})
        browser.get(path.as_uri())
        traded = len(set(result.fills.column("code").to_pylist()))
        WebDriverWait(browser, 30).until(lambda b: len(b.execute_script(CHARTS_DRAWN)) == 1 + traded)
        drawn = browser.execute_script(CHARTS_DRAWN)
        errors = browser.execute_script("return window.__errors")
        severe = [entry for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
        outside = browser.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name).filter(n => !n.startsWith('file:'))")
        os.makedirs(os.path.dirname(SCREENSHOT), exist_ok=True)
        browser.save_screenshot(SCREENSHOT)
    finally:
        browser.quit()
    assert errors == [] and severe == []
    assert outside == []
    # the equity chart has its two curves; each price chart its price line and buy and sell markers
    assert drawn[0] >= 2 and all(count >= 2 for count in drawn[1:]), drawn
