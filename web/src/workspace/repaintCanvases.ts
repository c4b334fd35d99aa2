// WebKitGTK shows the canvases of a view that was hidden (display: none) and shown again as
// blank, though they keep their pixels, until something is drawn into them: the page images and
// thumbnails of a tab went white after a switch to another tab and back. One pixel written back
// as it was makes each paint again and changes nothing.
export function repaintCanvases(root: ParentNode): void {
  for (const canvas of Array.from(root.querySelectorAll("canvas"))) {
    if (canvas.width === 0 || canvas.height === 0) continue;
    try {
      const context = canvas.getContext("2d");
      if (context) context.putImageData(context.getImageData(0, 0, 1, 1), 0, 0);
    } catch {
      // A canvas with another kind of context, or one handed to a worker: not ours to touch.
    }
  }
}
