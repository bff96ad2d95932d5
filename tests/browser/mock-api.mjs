// A stand-in for the daemon's JSON API, for the burn page's tests where the daemon has none:
// it answers /api/v1/ from memory as the API describes it (a session cookie with a CSRF token,
// an anonymous visitor's login made with its first session, sessions whose files it stores
// below a directory, jobs that go from the queue through
// writing to their end) and passes every other request on to the real daemon for its pages.
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const kMedia = {cd: 737280000, dvd: 4700372992};

export function startMockApi({daemonUrl, filesDir, account, password, sessionBytes,
                              anonymousAllowed}) {
  const cookies = new Map();  // session cookie -> {account, csrf}
  const sessions = new Map();  // id -> directory
  const jobs = new Map();  // id -> job
  let nextSession = 1;
  let nextJob = 1;
  const record = {requests: [], refusedCsrf: 0};

  function reply(response, status, body, headers = {}) {
    const text = body === undefined ? "" : JSON.stringify(body);
    response.writeHead(status, {"Content-Type": "application/json", ...headers});
    response.end(text);
  }
  function fail(response, status, error, message) {
    reply(response, status, {error, message});
  }
  function cookieOf(request) {
    const match = /(?:^|;\s*)emberd_session=([^;]+)/.exec(request.headers.cookie || "");
    return match && cookies.has(match[1]) ? match[1] : null;
  }
  function readBody(request) {
    return new Promise((resolve) => {
      const parts = [];
      request.on("data", (part) => parts.push(part));
      request.on("end", () => resolve(Buffer.concat(parts)));
    });
  }
  // A job advances one step each time it is looked at: queued, writing (in four parts),
  // done; unless it is cancelled.
  function advance(job) {
    if (job.result) return;
    job.looks += 1;
    if (job.looks === 1) {
      job.state = "queued";
      job.queue_position = 1;
    } else if (job.looks < 8) {
      job.state = "writing";
      job.queue_position = null;
      job.bytes_done = Math.min(job.bytes_total, Math.round(job.bytes_total * (job.looks - 1) / 6));
      job.rate = 1048576;
      job.eta_seconds = (job.bytes_total - job.bytes_done) / job.rate;
    } else if (!job.holdWriting) {
      job.state = "done";
      job.result = "ok";
      job.copies_done = job.copies_total;
    }
  }
  function shown(job) {
    const {looks, holdWriting, ...rest} = job;
    return rest;
  }

  async function serveApi(request, response, route) {
    const method = request.method;
    const cookie = cookieOf(request);
    const who = cookie ? cookies.get(cookie) : null;
    record.requests.push(method + " " + route);
    if (method !== "GET" && cookie && request.headers["x-csrf-token"] !== who.csrf) {
      record.refusedCsrf += 1;
      await readBody(request);
      return fail(response, 403, "csrf", "The CSRF token is missing or wrong.");
    }
    if (method === "GET" && route === "me") {
      return reply(response, 200, {
        account: who ? who.account : null, anonymous_allowed: Boolean(anonymousAllowed),
        csrf_token: who ? who.csrf : null,
        limits: {session_bytes: sessionBytes ?? null, spool_free_bytes: 50e9, media: kMedia}});
    }
    if (method === "POST" && route === "login") {
      const body = JSON.parse((await readBody(request)).toString() || "{}");
      if (body.account !== account || body.password !== password) {
        return fail(response, 401, "login_failed", "Login failed.");
      }
      const id = crypto.randomBytes(32).toString("hex");
      const csrf = crypto.randomBytes(16).toString("hex");
      cookies.set(id, {account, csrf});
      return reply(response, 200, {account, csrf_token: csrf}, {
        "Set-Cookie": `emberd_session=${id}; HttpOnly; SameSite=Strict; Path=/`});
    }
    // An anonymous visitor gets a login of its own with its first session.
    let anonymousLogin = null;
    if (!who && anonymousAllowed && method === "POST" && route === "sessions") {
      anonymousLogin = {id: crypto.randomBytes(32).toString("hex"), account: null,
                        csrf: crypto.randomBytes(16).toString("hex")};
      cookies.set(anonymousLogin.id, anonymousLogin);
    } else if (!who) {
      return fail(response, 401, "login_required", "Log in first.");
    }
    if (method === "POST" && route === "logout") {
      cookies.delete(cookie);
      return reply(response, 204);
    }
    if (method === "POST" && route === "sessions") {
      await readBody(request);
      const id = String(nextSession++);
      const directory = path.join(filesDir, "session-" + id);
      fs.mkdirSync(directory, {recursive: true});
      sessions.set(id, directory);
      if (!anonymousLogin) return reply(response, 201, {id});
      return reply(response, 201, {id, csrf_token: anonymousLogin.csrf}, {
        "Set-Cookie": `emberd_session=${anonymousLogin.id}; HttpOnly; SameSite=Strict; Path=/`});
    }
    let match = /^sessions\/([^/]+)\/files\/(.+)$/.exec(route);
    if (method === "PUT" && match && sessions.has(match[1])) {
      const segments = match[2].split("/").map(decodeURIComponent);
      if (segments.some((s) => s === "" || s === "." || s === ".." || s.includes("\0"))) {
        return fail(response, 400, "bad_request", "Bad path.");
      }
      const body = await readBody(request);
      if (Number(request.headers["content-length"]) !== body.length) {
        return fail(response, 400, "bad_request", "Short body.");
      }
      const target = path.join(sessions.get(match[1]), ...segments);
      fs.mkdirSync(path.dirname(target), {recursive: true});
      fs.writeFileSync(target, body);
      return reply(response, 201, {path: segments.join("/"), size: body.length});
    }
    match = /^sessions\/([^/]+)\/burn$/.exec(route);
    if (method === "POST" && match && sessions.has(match[1])) {
      const options = JSON.parse((await readBody(request)).toString() || "{}");
      const id = nextJob++;
      let total = 0;
      const add = (directory) => {
        for (const entry of fs.readdirSync(directory, {withFileTypes: true})) {
          const full = path.join(directory, entry.name);
          if (entry.isDirectory()) add(full);
          else total += fs.statSync(full).size;
        }
      };
      add(sessions.get(match[1]));
      jobs.set(id, {
        id, state: "queued", kind: "data", copies_total: options.copies, copies_done: 0,
        result: null, reason: null, message: null, bytes_done: 0, bytes_total: total, rate: null,
        eta_seconds: null, queue_position: 1, looks: 0, holdWriting: options.volume_id === "HOLD",
        options});
      return reply(response, 202, {job_id: id});
    }
    match = /^sessions\/([^/]+)$/.exec(route);
    if (method === "DELETE" && match) {
      sessions.delete(match[1]);
      return reply(response, 204);
    }
    match = /^jobs\/(\d+)$/.exec(route);
    const job = match ? jobs.get(Number(match[1])) : null;
    if (match && !job) return fail(response, 404, "not_found", "No such job.");
    if (method === "GET" && job) {
      advance(job);
      return reply(response, 200, shown(job));
    }
    if (method === "DELETE" && job) {
      job.state = "cancelled";
      job.result = "cancelled";
      job.reason = "cancelled";
      return reply(response, 200, {id: job.id, state: "cancelled"});
    }
    return fail(response, 404, "not_found", "No such resource.");
  }

  function passOn(request, response) {
    const target = new URL(request.url, daemonUrl);
    const forwarded = http.request(target, {method: request.method, headers: request.headers},
                                   (answer) => {
                                     response.writeHead(answer.statusCode, answer.headers);
                                     answer.pipe(response);
                                   });
    forwarded.on("error", () => {
      response.writeHead(502);
      response.end();
    });
    request.pipe(forwarded);
  }

  const server = http.createServer((request, response) => {
    const url = new URL(request.url, "http://mock");
    if (url.pathname.startsWith("/api/v1/")) {
      serveApi(request, response, url.pathname.slice("/api/v1/".length)).catch((error) => {
        fail(response, 500, "internal", String(error));
      });
    } else {
      passOn(request, response);
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({url: `http://127.0.0.1:${server.address().port}`, record, jobs,
               close: () => server.close()});
    });
  });
}
