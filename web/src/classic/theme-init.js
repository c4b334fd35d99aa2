// Runs before the first paint: the stored theme, and stream iteration where the engine lacks it.
(function () {
  var theme = "light";
  var keys = ["tarvik:theme", "durerezad:theme", "quenlowpdf:theme"];
  try {
    for (var i = 0; i < keys.length; i++) {
      var value = window.localStorage.getItem(keys[i]);
      if (value) {
        theme = value;
        break;
      }
    }
  } catch (e) {
    // Storage may be unavailable; the light theme stands.
  }
  document.documentElement.setAttribute("data-theme", theme);
  try {
    addStreamIteration(window);
  } catch (e) {
    // The application module tries again for itself.
  }
})();
