// The picture carousel of the home page: one slide at a time, a new one
// every five seconds. The timer keeps the time left while it is paused (the
// pointer over it, keyboard focus in it, reduced motion preferred, the page
// hidden) and runs on when every reason has gone.
(function () {
  "use strict";
  var INTERVAL_MS = 5000;
  var root = document.querySelector(".carousel");
  if (!root) return;
  var slides = Array.prototype.slice.call(root.querySelectorAll(".slide"));
  if (slides.length < 2) return;

  var current = 0;
  var remaining = INTERVAL_MS;
  var startedAt = 0;
  var timer = null;
  var hovered = false;
  var focused = false;
  var motion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;

  function place() {
    var next = (current + 1) % slides.length;
    slides.forEach(function (slide, i) {
      slide.classList.toggle("is-current", i === current);
      slide.classList.toggle("is-next", i === next && i !== current);
      slide.classList.toggle("is-previous", i !== current && i !== next);
      slide.setAttribute("aria-hidden", i === current ? "false" : "true");
    });
  }

  function paused() {
    return hovered || focused || document.hidden || (motion !== null && motion.matches);
  }

  function advance() {
    timer = null;
    current = (current + 1) % slides.length;
    place();
    remaining = INTERVAL_MS;
    update();
  }

  function update() {
    if (paused()) {
      if (timer !== null) {
        clearTimeout(timer);
        timer = null;
        remaining = Math.max(0, remaining - (Date.now() - startedAt));
      }
      return;
    }
    if (timer === null) {
      startedAt = Date.now();
      timer = setTimeout(advance, remaining);
    }
  }

  root.classList.add("is-live");
  place();
  root.addEventListener("pointerenter", function () { hovered = true; update(); });
  root.addEventListener("pointerleave", function () { hovered = false; update(); });
  root.addEventListener("focusin", function () { focused = true; update(); });
  root.addEventListener("focusout", function (e) {
    if (!root.contains(e.relatedTarget)) { focused = false; update(); }
  });
  document.addEventListener("visibilitychange", update);
  if (motion !== null) {
    if (motion.addEventListener) motion.addEventListener("change", update);
    else if (motion.addListener) motion.addListener(update);
  }
  update();
})();
