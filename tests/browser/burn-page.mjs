// Drives the burn page in headless chromium as a person would, for the integration tests:
// one scenario a run, given as JSON in the first argument; prints one JSON line with what the
// page showed ({"ok": true, ...}) or why the scenario could not go on ({"ok": false, "error"}).
//
//   {"chromium": "/usr/bin/chromium", "url": "http://127.0.0.1:PORT", "scenario": "burn",
//    "account": "anna", "password": "secret", "folder": "/tmp/...", "screenshot": "x.png",
//    "language": "de", "width": 400, "mock": {"filesDir": "...", "sessionBytes": N}}
//
// Scenarios: "burn" (log in with the keyboard, or go on anonymously with "anonymous": true;
// choose the folder, burn, wait for the result),
// "wrong-password", "drop" (the folder dropped on the page, as far as the page's list of it),
// "too-big" (the folder is refused before anything is sent), "cancel"
// (cancel while the job writes), "look" (the login form in the given language and width).
import puppeteer from "puppeteer-core";

import {startMockApi} from "./mock-api.mjs";

const kStepMillis = 120000;

function fail(message) {
  throw new Error(message);
}

async function launch(settings) {
  const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-quic"];
  // The sandbox cannot start for root; everyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  if (settings.language) args.push("--lang=" + settings.language);
  return puppeteer.launch({executablePath: settings.chromium, headless: true, args,
                           protocolTimeout: kStepMillis});
}

async function openPage(browser, settings, baseUrl) {
  const page = await browser.newPage();
  page.setDefaultTimeout(kStepMillis);
  await page.setViewport({width: settings.width || 900, height: 900});
  if (settings.language) {
    await page.setExtraHTTPHeaders({"Accept-Language": settings.language});
  }
  const outside = [];
  const problems = [];
  page.on("request", (request) => {
    if (!request.url().startsWith(baseUrl) && !request.url().startsWith("data:")) {
      outside.push(request.url());
    }
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  const answer = await page.goto(baseUrl + "/burn.html", {waitUntil: "load"});
  if (!answer || answer.status() !== 200) fail("burn.html answered " + (answer && answer.status()));
  return {page, outside, problems};
}

const text = (page, selector) =>
  page.$eval(selector, (element) => element.textContent.trim());

async function waitForStep(page, step) {
  await page.waitForSelector(`body[data-step="${step}"]`);
}

// Typed as a person types: into the focused account field, Tab, the password, Enter.
async function logIn(page, account, password) {
  await waitForStep(page, "login");
  const focused = await page.evaluate(() => document.activeElement.id);
  if (focused !== "account") fail("the account field has no focus but " + focused);
  await page.keyboard.type(account);
  await page.keyboard.press("Tab");
  await page.keyboard.type(password);
  await page.keyboard.press("Enter");
}

// Through the folder button and the browser's file chooser, as a person chooses a folder.
async function chooseFolder(page, folder) {
  await waitForStep(page, "choose");
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click("#choose-folder")]);
  await chooser.accept([folder]);
  await page.waitForSelector("#summary[data-total]:not([data-total='0'])");
  return chosenSummary(page);
}

// What the page shows of the files chosen, before anything is sent.
function chosenSummary(page) {
  return page.evaluate(() => ({
    total: Number(document.getElementById("summary").getAttribute("data-total")),
    fits: document.getElementById("summary").getAttribute("data-fits"),
    summary: document.getElementById("total").textContent,
    refusal: document.getElementById("too-big").textContent,
    startDisabled: document.getElementById("start").disabled,
    files: Array.from(document.querySelectorAll("#file-list li"))
        .map((item) => item.firstChild.textContent.trim()),
    volume: document.getElementById("volume").value,
  }));
}

// Dropped on the page as from a file manager: the drag's data carries the folder's path.
async function dropFolder(page, folder) {
  await waitForStep(page, "choose");
  const box = await (await page.$("#drop")).boundingBox();
  const at = {x: box.x + box.width / 2, y: box.y + box.height / 2};
  const data = {items: [], files: [folder], dragOperationsMask: 1};
  const devtools = await page.createCDPSession();
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await devtools.send("Input.dispatchDragEvent", {type, ...at, data});
  }
  await page.waitForSelector("#summary[data-total]:not([data-total='0'])");
  return chosenSummary(page);
}

// Past the login form with its button for anonymous use.
async function goOnAnonymously(page) {
  await waitForStep(page, "login");
  await page.waitForSelector("#anonymous:not([hidden])");
  await page.focus("#anonymous");
  await page.keyboard.press("Enter");
}

async function waitForResult(page) {
  await page.waitForSelector("#progress-step[data-result]");
  return {result: await page.$eval("#result", (element) => element.getAttribute("data-result")),
          resultText: await text(page, "#result")};
}

async function scenario(settings, page, baseUrl) {
  const report = {};
  switch (settings.scenario) {
    case "look": {
      await waitForStep(page, "login");
      report.heading = await text(page, "h1");
      report.loginButton = await text(page, "#login");
      report.scrollWidth = await page.evaluate(() => document.documentElement.scrollWidth);
      report.untranslated = await page.evaluate(() => document.body.innerHTML.includes("i18n"));
      break;
    }
    case "wrong-password": {
      await logIn(page, settings.account, settings.password);
      await page.waitForFunction(() => document.getElementById("login-error").textContent !== "");
      report.error = await text(page, "#login-error");
      report.step = await page.evaluate(() => document.body.getAttribute("data-step"));
      break;
    }
    case "drop": {
      await logIn(page, settings.account, settings.password);
      Object.assign(report, await dropFolder(page, settings.folder));
      break;
    }
    case "too-big": {
      await logIn(page, settings.account, settings.password);
      Object.assign(report, await chooseFolder(page, settings.folder));
      break;
    }
    case "burn":
    case "cancel": {
      if (settings.anonymous) await goOnAnonymously(page);
      else await logIn(page, settings.account, settings.password);
      Object.assign(report, await chooseFolder(page, settings.folder));
      // From the folder button on, Tab goes through the choice and the disc's fields to Burn.
      report.tabOrder = [];
      for (let step = 0; step < 7; ++step) {
        await page.keyboard.press("Tab");
        report.tabOrder.push(await page.evaluate(() => document.activeElement.id));
      }
      if (settings.volume) {
        await page.$eval("#volume", (element) => { element.value = ""; });
        await page.type("#volume", settings.volume);
      }
      if (settings.screenshot) {
        await page.$eval("#file-details", (details) => { details.open = true; });
        await page.screenshot({path: settings.screenshot, fullPage: true});
      }
      if (report.startDisabled) fail("the start button is disabled: " + report.refusal);
      // Every state the job's view goes through, kept from the start on.
      await page.evaluate(() => {
        const step = document.getElementById("progress-step");
        window.seenStates = [];
        new MutationObserver(() => {
          const state = step.getAttribute("data-state");
          if (state && state !== window.seenStates[window.seenStates.length - 1]) {
            window.seenStates.push(state);
          }
        }).observe(step, {attributes: true});
      });
      await page.click("#start");
      if (settings.scenario === "cancel") {
        await page.waitForSelector('#progress-step[data-state="writing"]');
        report.phaseWhileWriting = await text(page, "#phase");
        await page.focus("#cancel");
        await page.keyboard.press("Enter");
      }
      Object.assign(report, await waitForResult(page));
      report.states = await page.evaluate(() => window.seenStates);
      report.job = await page.$eval("#progress-step", (element) => element.getAttribute("data-job"));
      break;
    }
    default:
      fail("no scenario " + settings.scenario);
  }
  return report;
}

async function main() {
  const settings = JSON.parse(process.argv[2] || "{}");
  let mock = null;
  let baseUrl = settings.url;
  if (settings.mock) {
    mock = await startMockApi({daemonUrl: settings.url, filesDir: settings.mock.filesDir,
                               account: settings.account, password: settings.mockPassword ||
                               settings.password, sessionBytes: settings.mock.sessionBytes,
                               anonymousAllowed: settings.mock.anonymousAllowed});
    baseUrl = mock.url;
  }
  const browser = await launch(settings);
  try {
    const {page, outside, problems} = await openPage(browser, settings, baseUrl);
    const report = await scenario(settings, page, baseUrl);
    report.ok = true;
    report.outside = outside;
    report.problems = problems;
    if (mock) report.apiRequests = mock.record.requests;
    if (mock) report.refusedCsrf = mock.record.refusedCsrf;
    if (settings.finalScreenshot) {
      await page.screenshot({path: settings.finalScreenshot, fullPage: true});
    }
    process.stdout.write(JSON.stringify(report) + "\n");
  } finally {
    await browser.close();
    if (mock) mock.close();
  }
}

main().then(() => process.exit(0), (error) => {
  process.stdout.write(JSON.stringify({ok: false, error: String(error && error.stack || error)}) +
                       "\n");
  process.exit(1);
});
