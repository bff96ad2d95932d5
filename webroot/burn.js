// The burn page's script: log in (or go on anonymously), gather files and folders, check them
// against the medium and the session limit, send them through the JSON API, start the burn and
// follow the job until its result. Its words come translated in the page's #texts.
"use strict";
(function () {
  var texts = {};
  document.querySelectorAll("#texts span").forEach(function (span) {
    texts[span.getAttribute("data-key")] = span.textContent;
  });
  function t(key, fallback) {
    return Object.prototype.hasOwnProperty.call(texts, key) ? texts[key] : fallback || key;
  }
  var language = t("locale", "") || navigator.language || "en";
  try { new Intl.NumberFormat(language); } catch (error) { language = "en"; }
  var MB = 1024 * 1024;
  var SECTOR = 2048;
  var PARALLEL_UPLOADS = 4;
  var POLL_MILLIS = 1000;

  function $(id) { return document.getElementById(id); }
  function number(value, digits) {
    return value.toLocaleString(language, {minimumFractionDigits: digits,
                                           maximumFractionDigits: digits});
  }
  function size(bytes) {
    if (bytes === null || bytes === undefined) return "?";
    if (bytes >= 1024 * MB) return number(bytes / (1024 * MB), 2) + " GB";
    return number(bytes / MB, bytes >= 100 * MB ? 0 : 1) + " MB";
  }
  // A file's size: kilobytes below a megabyte.
  function fileSize(bytes) {
    return bytes < MB ? number(Math.ceil(bytes / 1024), 0) + " KB" : size(bytes);
  }
  function duration(seconds) {
    seconds = Math.max(0, Math.round(seconds));
    var h = Math.floor(seconds / 3600), m = Math.floor(seconds % 3600 / 60), s = seconds % 60;
    var two = function (n) { return (n < 10 ? "0" : "") + n; };
    return (h > 0 ? h + ":" + two(m) : m) + ":" + two(s);
  }
  function setBar(id, fraction) {
    var percent = Math.max(0, Math.min(100, 100 * fraction));
    $(id).querySelector(".bar-inner").style.width = percent.toFixed(1) + "%";
    $(id).setAttribute("aria-valuenow", Math.round(percent));
  }
  function showStep(name) {
    ["login-step", "choose-step", "progress-step"].forEach(function (step) {
      $(step).hidden = step !== name + "-step";
    });
    document.body.setAttribute("data-step", name);
  }
  function pageState(text, lost) {
    $("page-state").textContent = text;
    $("page-state").className = lost ? "page-state lost" : "page-state";
  }

  // ---- The API ------------------------------------------------------------------------------
  var csrfToken = null;
  var me = null;

  // Every change carries the CSRF token once there is one (a session cookie came with it).
  function headersFor(method, extra) {
    var headers = extra || {};
    if (method !== "GET" && csrfToken) headers["X-CSRF-Token"] = csrfToken;
    return headers;
  }
  // Resolves to {status, body} for every answer (body: the JSON, or null); rejects only when
  // no answer came.
  function api(method, path, body) {
    var headers = headersFor(method, {"Accept": "application/json"});
    var options = {method: method, headers: headers, credentials: "same-origin",
                   cache: "no-store"};
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      options.body = JSON.stringify(body);
    }
    return fetch("/api/v1/" + path, options).then(function (response) {
      return response.text().then(function (text) {
        var parsed = null;
        try { parsed = text ? JSON.parse(text) : null; } catch (error) { parsed = null; }
        return {status: response.status, body: parsed};
      });
    });
  }
  function errorText(answer) {
    var body = answer.body || {};
    return body.message || body.error || "HTTP " + answer.status;
  }

  // ---- Who burns ----------------------------------------------------------------------------
  function loadMe() {
    return api("GET", "me").then(function (answer) {
      if (answer.status !== 200 || !answer.body) throw answer;
      me = answer.body;
      csrfToken = me.csrf_token || null;
      return me;
    });
  }
  function start() {
    loadMe().then(function () {
      if (me.account) {
        showWho();
        choose();
      } else {
        askForLogin();
      }
    }, function (answer) {
      if (answer && answer.status === 503) {
        pageState(t("unavailable") + " " + errorText(answer), true);
        return;
      }
      pageState(t("unreachable"), true);
      setTimeout(start, 3000);
    });
  }
  function askForLogin() {
    showStep("login");
    $("who").hidden = true;
    $("anonymous").hidden = !me.anonymous_allowed;
    pageState(me.anonymous_allowed ? t("login_or_anonymous") : t("login_needed"));
    $("account").focus();
  }
  function showWho() {
    $("who").hidden = false;
    $("who-text").textContent = me.account ? t("logged_in_as") + " " + me.account
                                           : t("anonymous_use");
    $("logout").hidden = !me.account;
  }
  $("login-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var account = $("account").value.trim();
    var password = $("password").value;
    $("login-error").textContent = "";
    if (!account || !password) {
      $("login-error").textContent = t("login_failed");
      return;
    }
    $("login").disabled = true;
    api("POST", "login", {account: account, password: password}).then(function (answer) {
      $("login").disabled = false;
      if (answer.status === 200 && answer.body) {
        $("password").value = "";
        csrfToken = answer.body.csrf_token;
        // The limits can be the account's own: read them again for it.
        return loadMe().then(function () {
          showWho();
          choose();
        });
      }
      $("login-error").textContent = answer.status === 429 ? t("throttled") :
          answer.status === 401 ? t("login_failed") : errorText(answer);
      $("password").select();
      $("password").focus();
    }).catch(function () {
      $("login").disabled = false;
      $("login-error").textContent = t("unreachable");
    });
  });
  $("anonymous").addEventListener("click", function () {
    showWho();
    choose();
  });
  $("logout").addEventListener("click", function () {
    api("POST", "logout").then(function () {
      csrfToken = null;
      start();
    });
  });

  // ---- What goes on the disc ----------------------------------------------------------------
  var chosen = new Map();  // disc path -> File

  function choose() {
    showStep("choose");
    fillMedia();
    showChosen();
    $("choose-folder").focus();
  }
  // The media the server writes, each with its capacity: a medium named in the limits, or one
  // of its family ("dvd" for DVD+R and DVD+RW).
  var FAMILY_MEDIA = {cd: ["cd"], dvd: ["dvd+r", "dvd+rw"], bd: ["bd-r", "bd-re"]};
  function capacityOf(medium) {
    var media = (me.limits && me.limits.media) || {};
    if (typeof media[medium] === "number") return media[medium];
    var family = medium.split(/[+-]/)[0];
    return typeof media[family] === "number" ? media[family] : null;
  }
  function fillMedia() {
    var select = $("medium");
    var previous = select.value;
    select.replaceChildren();
    var media = (me.limits && me.limits.media) || {cd: null};
    var seen = {};
    Object.keys(media).forEach(function (name) {
      (FAMILY_MEDIA[name] || [name]).forEach(function (medium) {
        if (seen[medium]) return;
        seen[medium] = true;
        var option = document.createElement("option");
        option.value = medium;
        var capacity = capacityOf(medium);
        option.textContent = t("medium_" + medium, medium.toUpperCase()) +
                             (capacity ? " (" + size(capacity) + ")" : "");
        select.appendChild(option);
      });
    });
    if (previous && seen[previous]) select.value = previous;
  }
  function totals() {
    var bytes = 0, sectors = 0;
    chosen.forEach(function (file) {
      bytes += file.size;
      sectors += Math.ceil(file.size / SECTOR);
    });
    return {files: chosen.size, bytes: bytes, discBytes: sectors * SECTOR};
  }
  // The first limit the choice goes beyond, as its text; "" when it fits. The medium is
  // compared with what the files take there, in whole sectors.
  function overLimit(sum) {
    var capacity = capacityOf($("medium").value);
    var limits = me.limits || {};
    if (capacity && sum.discBytes > capacity) return t("too_big_medium");
    if (typeof limits.session_bytes === "number" && sum.bytes > limits.session_bytes) {
      return t("too_big_session");
    }
    if (typeof limits.spool_free_bytes === "number" && sum.bytes > limits.spool_free_bytes) {
      return t("too_big_spool");
    }
    return "";
  }
  function showChosen() {
    var sum = totals();
    var capacity = capacityOf($("medium").value);
    var limits = me.limits || {};
    var parts = [];
    if (sum.files === 0) {
      parts.push(t("no_files"));
    } else {
      parts.push(sum.files + " " + t("files") + ", " + size(sum.bytes) +
                 (capacity ? " " + t("of") + " " + size(capacity) + " " + t("on") + " " +
                  $("medium").selectedOptions[0].textContent.replace(/ \(.*$/, "") : ""));
    }
    if (typeof limits.session_bytes === "number") {
      parts.push(t("session_limit") + " " + size(limits.session_bytes));
    }
    if (typeof limits.spool_free_bytes === "number") {
      parts.push(size(limits.spool_free_bytes) + " " + t("spool_free"));
    }
    $("total").textContent = parts.join(" \u00b7 ");
    var tooBig = sum.files > 0 ? overLimit(sum) : "";
    setBar("fill", capacity ? sum.discBytes / capacity : 0);
    $("fill").classList.toggle("over", tooBig !== "");
    $("too-big").textContent = tooBig;
    $("summary").setAttribute("data-total", sum.bytes);
    $("summary").setAttribute("data-fits", tooBig === "" ? "yes" : "no");
    $("start").disabled = sum.files === 0 || tooBig !== "";
    $("clear").hidden = sum.files === 0;
    showFileList();
    if (sum.files > 0) pageState(tooBig === "" ? t("ready") : tooBig, tooBig !== "");
    else pageState(t("choose"));
  }
  function showFileList() {
    var list = $("file-list");
    list.replaceChildren();
    var paths = Array.from(chosen.keys()).sort(function (a, b) {
      return a.localeCompare(b, language);
    });
    paths.slice(0, 500).forEach(function (path) {
      var item = document.createElement("li");
      item.textContent = path + " ";
      var bytes = document.createElement("span");
      bytes.className = "size";
      bytes.textContent = fileSize(chosen.get(path).size);
      item.appendChild(bytes);
      list.appendChild(item);
    });
    if (paths.length > 500) {
      var more = document.createElement("li");
      more.textContent = "\u2026 " + (paths.length - 500);
      list.appendChild(more);
    }
    $("file-details").hidden = paths.length === 0;
    $("file-count").textContent = paths.length + " " + t("files");
  }
  // A chosen folder's contents go to the disc's root, as do single files; the folder's name
  // becomes the disc's name unless one was given.
  function add(path, file) {
    if (path) chosen.set(path, file);
  }
  function nameDisc(folder) {
    if (folder && !$("volume").value) $("volume").value = folder.slice(0, 32);
  }
  function withoutTop(path) {
    var slash = path.indexOf("/");
    return slash >= 0 ? path.slice(slash + 1) : path;
  }
  $("choose-files").addEventListener("click", function () { $("pick-files").click(); });
  $("choose-folder").addEventListener("click", function () { $("pick-folder").click(); });
  $("pick-files").addEventListener("change", function () {
    Array.from(this.files).forEach(function (file) { add(file.name, file); });
    this.value = "";
    showChosen();
  });
  $("pick-folder").addEventListener("change", function () {
    var files = Array.from(this.files);
    files.forEach(function (file) {
      add(withoutTop(file.webkitRelativePath || file.name), file);
    });
    if (files.length > 0 && files[0].webkitRelativePath) {
      nameDisc(files[0].webkitRelativePath.split("/")[0]);
    }
    this.value = "";
    showChosen();
  });
  $("clear").addEventListener("click", function () {
    chosen.clear();
    showChosen();
    $("choose-folder").focus();
  });
  $("medium").addEventListener("change", showChosen);

  // Dropped folders are walked through their entries; a directory reader gives its entries in
  // batches until it gives none.
  function readAll(reader) {
    return new Promise(function (resolve, reject) {
      var entries = [];
      (function next() {
        reader.readEntries(function (batch) {
          if (batch.length === 0) {
            resolve(entries);
            return;
          }
          entries = entries.concat(Array.from(batch));
          next();
        }, reject);
      })();
    });
  }
  function walk(entry, prefix) {
    if (entry.isFile) {
      return new Promise(function (resolve, reject) { entry.file(resolve, reject); })
          .then(function (file) { add(prefix + entry.name, file); });
    }
    return readAll(entry.createReader()).then(function (entries) {
      return Promise.all(entries.map(function (child) {
        return walk(child, prefix + entry.name + "/");
      }));
    });
  }
  function dropped(dataTransfer) {
    var entries = [];
    Array.from(dataTransfer.items || []).forEach(function (item) {
      var entry = item.kind === "file" && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
      if (entry) entries.push(entry);
    });
    if (entries.length === 0) {
      Array.from(dataTransfer.files || []).forEach(function (file) { add(file.name, file); });
      showChosen();
      return Promise.resolve();
    }
    $("reading").hidden = false;
    return Promise.all(entries.map(function (entry) {
      if (!entry.isDirectory) return walk(entry, "");
      nameDisc(entry.name);
      // The folder's contents, not the folder, as for a chosen folder.
      return readAll(entry.createReader()).then(function (children) {
        return Promise.all(children.map(function (child) { return walk(child, ""); }));
      });
    })).finally(function () {
      $("reading").hidden = true;
      showChosen();
    });
  }
  var drop = $("drop");
  ["dragenter", "dragover"].forEach(function (name) {
    drop.addEventListener(name, function (event) {
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
      drop.classList.add("over");
    });
  });
  drop.addEventListener("dragleave", function () { drop.classList.remove("over"); });
  drop.addEventListener("drop", function (event) {
    event.preventDefault();
    drop.classList.remove("over");
    dropped(event.dataTransfer);
  });

  // ---- The job ------------------------------------------------------------------------------
  var job = null;  // {session, jobId, requests, cancelled, sent, total}

  function jobOptions() {
    var copies = parseInt($("copies").value, 10);
    if (!(copies >= 1 && copies <= 99)) return null;
    var options = {copies: copies, verify: $("verify").checked, medium: $("medium").value};
    var volume = $("volume").value.trim();
    if (volume) options.volume_id = volume;
    return options;
  }
  $("burn-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var options = jobOptions();
    if (options === null) {
      pageState(t("bad_copies"), true);
      $("copies").focus();
      return;
    }
    if ($("start").disabled) return;
    var sum = totals();
    job = {session: null, jobId: null, requests: [], cancelled: false, sent: 0,
           total: sum.bytes, copies: options.copies};
    showStep("progress");
    $("result").textContent = "";
    $("result").removeAttribute("data-result");
    $("cancel").hidden = false;
    $("cancel").disabled = false;
    $("again").hidden = true;
    $("progress-step").setAttribute("data-state", "uploading");
    $("cancel").focus();
    showUpload();
    api("POST", "sessions", {}).then(function (answer) {
      if (answer.status !== 201 || !answer.body) throw answer;
      job.session = answer.body.id;
      // An anonymous visitor's first session comes with a login of its own, and its token.
      if (answer.body.csrf_token) csrfToken = answer.body.csrf_token;
      return upload(Array.from(chosen.entries()));
    }).then(function () {
      if (job.cancelled) return null;
      $("phase").textContent = t("starting");
      return api("POST", "sessions/" + encodeURIComponent(job.session) + "/burn", options);
    }).then(function (answer) {
      if (answer === null) return;
      if (job.cancelled) {
        // Cancelled while the server took the job: it goes as well.
        if (answer.status === 202 && answer.body) api("DELETE", "jobs/" + answer.body.job_id);
        return;
      }
      if (answer.status !== 202 || !answer.body) {
        finish("failed", t("burn_refused") + " " + errorText(answer));
        return;
      }
      job.jobId = answer.body.job_id;
      $("progress-step").setAttribute("data-job", job.jobId);
      poll();
    }).catch(function (failure) {
      if (job.cancelled) return;
      var text = failure && failure.status === 401 ? t("session_expired") :
                 failure && failure.status ? errorText(failure) : t("unreachable");
      dropSession();
      finish("failed", t("upload_failed") + " " + text);
    });
  });

  function showUpload() {
    var fraction = job.total > 0 ? job.sent / job.total : 1;
    $("phase").textContent = t("uploading") + " \u2013 " + Math.floor(100 * fraction) + " %";
    $("numbers").textContent = size(job.sent) + " " + t("of") + " " + size(job.total);
    setBar("progress", fraction);
  }
  function filePath(path) {
    return path.split("/").map(encodeURIComponent).join("/");
  }
  // One file as the body of a PUT, through XMLHttpRequest for its upload progress.
  function sendFile(path, file) {
    return new Promise(function (resolve, reject) {
      var request = new XMLHttpRequest();
      var counted = 0;
      job.requests.push(request);
      request.open("PUT", "/api/v1/sessions/" + encodeURIComponent(job.session) + "/files/" +
                   filePath(path));
      var headers = headersFor("PUT", {"X-Emberd-Mtime": String(Math.floor(
          (file.lastModified || Date.now()) / 1000))});
      Object.keys(headers).forEach(function (name) { request.setRequestHeader(name, headers[name]); });
      request.upload.onprogress = function (event) {
        job.sent += event.loaded - counted;
        counted = event.loaded;
        showUpload();
      };
      request.onload = function () {
        job.requests.splice(job.requests.indexOf(request), 1);
        job.sent += file.size - counted;
        showUpload();
        var body = null;
        try { body = JSON.parse(request.responseText); } catch (error) { body = null; }
        if (request.status === 201) resolve();
        else reject({status: request.status, body: body});
      };
      request.onerror = request.onabort = function () { reject(null); };
      request.send(file);
    });
  }
  // A few files at a time, so that many small files do not wait for each other's round trips.
  function upload(files) {
    var next = 0;
    function worker() {
      if (job.cancelled || next >= files.length) return Promise.resolve();
      var entry = files[next++];
      return sendFile(entry[0], entry[1]).then(worker);
    }
    var workers = [];
    for (var i = 0; i < Math.min(PARALLEL_UPLOADS, files.length); ++i) workers.push(worker());
    return Promise.all(workers);
  }
  function dropSession() {
    if (job && job.session !== null) {
      api("DELETE", "sessions/" + encodeURIComponent(job.session)).catch(function () {});
    }
  }

  var FINAL_STATES = {done: true, failed: true, cancelled: true};
  function poll() {
    api("GET", "jobs/" + job.jobId).then(function (answer) {
      if (answer.status !== 200 || !answer.body) throw answer;
      showJob(answer.body);
      if (FINAL_STATES[answer.body.state] || answer.body.result) {
        jobEnded(answer.body);
      } else {
        setTimeout(poll, POLL_MILLIS);
      }
    }).catch(function (failure) {
      if (failure && failure.status === 404) {
        finish("failed", t("result_failed") + " " + errorText(failure));
        return;
      }
      if (failure && failure.status === 401) {
        // The job goes on without the page; a new login shows it no longer.
        pageState(t("session_expired"), true);
        return;
      }
      pageState(t("unreachable"), true);
      setTimeout(poll, POLL_MILLIS);
    });
  }
  function showJob(state) {
    pageState("");
    $("progress-step").setAttribute("data-state", state.state);
    var words = [t("state_" + state.state, state.state)];
    if (state.state === "queued" && state.queue_position) {
      words.push(t("queue_position") + " " + state.queue_position);
    }
    if (state.copies_total > 1 && !FINAL_STATES[state.state]) {
      words.push(t("copy") + " " + Math.min(state.copies_done + 1, state.copies_total) + " " +
                 t("of") + " " + state.copies_total);
    }
    $("phase").textContent = (job.cancelling && !FINAL_STATES[state.state] ?
                              t("cancelling") + " " : "") + words.join(" \u00b7 ");
    var numbers = [];
    if (typeof state.bytes_done === "number") {
      numbers.push(state.bytes_total ? size(state.bytes_done) + " " + t("of") + " " +
                   size(state.bytes_total) : size(state.bytes_done));
    }
    if (state.rate) numbers.push(number(state.rate / MB, 1) + " MB/s");
    if (typeof state.eta_seconds === "number") {
      numbers.push(duration(state.eta_seconds) + " " + t("left"));
    }
    $("numbers").textContent = numbers.join(" \u00b7 ");
    var fraction = state.bytes_total && typeof state.bytes_done === "number" ?
                   state.bytes_done / state.bytes_total : 0;
    if (state.state === "done") fraction = 1;
    setBar("progress", fraction);
  }
  function jobEnded(state) {
    dropSession();
    var result = state.result || (state.state === "done" ? "ok" : state.state);
    if (result === "ok") {
      finish("ok", job.copies > 1 ? t("result_ok_copies") : t("result_ok"));
    } else if (result === "cancelled") {
      finish("cancelled", t("result_cancelled"));
    } else {
      finish("failed", t("result_failed") + " " + (state.message || state.reason || ""));
    }
  }
  function finish(result, text) {
    $("result").textContent = text;
    $("result").setAttribute("data-result", result);
    $("progress-step").setAttribute("data-result", result);
    $("cancel").hidden = true;
    $("again").hidden = false;
    $("again").focus();
  }
  $("cancel").addEventListener("click", function () {
    if (!job) return;
    $("cancel").disabled = true;
    if (job.jobId === null) {
      // Still sending: stop the uploads and remove the session.
      job.cancelled = true;
      job.requests.slice().forEach(function (request) { request.abort(); });
      dropSession();
      $("progress-step").setAttribute("data-state", "cancelled");
      finish("cancelled", t("result_cancelled"));
      return;
    }
    job.cancelling = true;
    $("phase").textContent = t("cancelling");
    api("DELETE", "jobs/" + job.jobId).then(function (answer) {
      if (answer.status !== 200) {
        job.cancelling = false;
        $("cancel").disabled = false;
        pageState(errorText(answer), true);
      }
    });
  });
  $("again").addEventListener("click", function () {
    job = null;
    chosen.clear();
    $("volume").value = "";
    loadMe().then(choose, start);
  });

  start();
})();
