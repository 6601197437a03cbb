// The few places where a script helps: the information box loads the
// streams without leaving the page, and the Wi-Fi page scans for networks.
// Every link still works without scripts: it opens the stream itself.
"use strict";

// Loads |url| into the information box. Stream links carry the literal
// "{lang}" as language: it stands for the page's own.
function filler(url, lang) {
  var box = document.getElementById("infobox");
  if (!box) {
    window.location.href = url;
    return false;
  }
  if (!lang || lang === "{lang}") lang = document.documentElement.lang || "en";
  var query = url.indexOf("?");
  var path = query < 0 ? url : url.substring(0, query);
  if (/\.html$/.test(path) && !/_[a-z][a-z]\.html$/.test(path)) {
    url = path.replace(/\.html$/, "_" + lang + ".html") + (query < 0 ? "" : url.substring(query));
  }
  box.setAttribute("aria-busy", "true");
  fetch(url, {credentials: "same-origin"}).then(function (answer) {
    var type = answer.headers.get("Content-Type") || "";
    return answer.text().then(function (text) {
      if (type.indexOf("text/html") === 0) {
        // A page of the layout brings its own frame: only its content goes
        // into the box.
        var page = /<main[\s>]/i.test(text) ? new DOMParser().parseFromString(text, "text/html") : null;
        var content = page && page.getElementById("content");
        box.innerHTML = content ? content.innerHTML : text;
      } else {
        var pre = document.createElement("pre");
        pre.textContent = text;
        box.replaceChildren(pre);
      }
    });
  }).catch(function () {
    box.textContent = box.getAttribute("data-failed") || "";
  }).finally(function () {
    box.removeAttribute("aria-busy");
  });
  return false;
}

// The Wi-Fi scan: the stream answers "state|rows"; "SCANNING|" while the
// scan runs, so it is asked again a little later.
function wifiScan(start) {
  var table = document.getElementById("wifitab");
  var state = document.getElementById("wifistate");
  if (!table) return false;
  var tries = 0;
  function ask(scan) {
    fetch("/network/wifis.html" + (scan ? "?scan=1" : ""), {credentials: "same-origin"})
      .then(function (answer) { return answer.ok ? answer.text() : ""; })
      .then(function (text) {
        var bar = text.indexOf("|");
        var head = bar < 0 ? "" : text.substring(0, bar);
        if (state) state.textContent = head;
        if (head === "SCANNING" && ++tries < 15) {
          setTimeout(function () { ask(false); }, 2000);
          return;
        }
        table.innerHTML = bar < 0 ? "" : text.substring(bar + 1);
      })
      .catch(function () {});
  }
  ask(start);
  return false;
}

// Takes the network name of scan row |n| into the Wi-Fi form.
function trans(n) {
  var cell = document.getElementById("WN" + n);
  var field = document.getElementById("wifi_name");
  if (!cell || !field) return;
  field.value = cell.textContent;
  var key = document.getElementById("wifi_psk");
  (key || field).focus();
}

document.addEventListener("DOMContentLoaded", function () {
  var box = document.getElementById("infobox");
  if (box && box.getAttribute("data-load")) filler(box.getAttribute("data-load"), "{lang}");
  document.querySelectorAll("[data-filler]").forEach(function (link) {
    link.addEventListener("click", function (event) {
      event.preventDefault();
      filler(link.getAttribute("data-filler"), "{lang}");
    });
  });
  var scan = document.getElementById("wifiscan");
  if (scan) {
    scan.hidden = false;
    scan.addEventListener("click", function (event) {
      event.preventDefault();
      wifiScan(true);
    });
  }
});

// Start page and USB ports: a port's list shows its first entry; the
// button opens the devices hidden behind it. Without scripts the port's
// own page lists the devices' IDs.
document.addEventListener("DOMContentLoaded", function () {
  document.querySelectorAll("button.more[data-succ]").forEach(function (button) {
    var items = document.getElementsByName(button.getAttribute("data-succ"));
    if (!items.length) return;
    button.hidden = false;
    button.addEventListener("click", function () {
      var open = button.getAttribute("aria-expanded") !== "true";
      for (var i = 0; i < items.length; i++) items[i].style.display = open ? "" : "none";
      button.setAttribute("aria-expanded", open ? "true" : "false");
    });
  });
});

// Update progress page: with script the page asks for the one-line state
// instead of reloading; the line is "text|idle|percent|", the text holding
// "&#37;" for the percent sign and the file name as sent (never markup).
document.addEventListener("DOMContentLoaded", function () {
  var box = document.getElementById("updprogress");
  if (!box || !window.fetch) return;
  var message = document.getElementById("message");
  var bar = document.getElementById("updbar");
  function show(line) {
    var parts = line.replace(/\s+$/, "").split("|");
    if (parts.length < 4) return false;
    var idle = parts[parts.length - 3];
    var done = parseInt(parts[parts.length - 2], 10);
    message.textContent = parts.slice(0, parts.length - 3).join("|").replace(/&#37;/g, "%");
    if (!isNaN(done)) bar.value = done;
    return idle === "18";
  }
  function ask() {
    fetch(box.getAttribute("data-poll"), { cache: "no-store", credentials: "same-origin" })
      .then(function (answer) { return answer.ok ? answer.text() : ""; })
      .then(function (line) {
        // Restarting: the device is back at its start page some time later.
        if (show(line)) {
          setTimeout(function () { window.location.href = "/start_{lang}.html"; }, 30000);
          return;
        }
        setTimeout(ask, 2000);
      })
      .catch(function () { setTimeout(ask, 2000); });
  }
  // Opened while the device restarts: nothing left to ask.
  if (box.getAttribute("data-idle") === "18") {
    setTimeout(function () { window.location.href = "/start_{lang}.html"; }, 30000);
    return;
  }
  ask();
});
