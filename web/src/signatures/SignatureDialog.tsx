// The signature dialog: make a signature (typed, drawn, from an image or the camera), clean the
// paper off it, then place it on the page; or, from Settings, only store it.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { t, tt } from "../i18n/i18n";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { openModal } from "../shell/dialogs";
import type { DocumentController } from "../workspace/documentController";
import { rememberSignature, rememberedSignature, type SignatureImage } from "./cards";
import { boxScale, photoScale, removeBackground, SENSITIVITY_DEFAULT, SENSITIVITY_MAX, SENSITIVITY_MIN } from "./inkBox";
import { dataUrlBlob, MARK_INK } from "./fillMarks";
import type { SignatureTarget } from "./targets";
import { fitInto, INITIALS_LIMIT, MAX_PHOTO, placeAt, TYPE_LIMIT, typedText } from "./placement";
import { CertificateMode } from "./CertificateMode";
import { KEY_STEPS, PreviewSurface, usePagePreview } from "./pagePreview";
import "./signatures.css";

type Source = "type" | "draw" | "image" | "camera";
type Rect = [number, number, number, number];

function canvasImage(canvas: HTMLCanvasElement): SignatureImage {
  return { url: canvas.toDataURL("image/png"), width: canvas.width, height: canvas.height };
}

// Background removal over a region of a source canvas; the image or the sentence.
export function cleanRegion(source: HTMLCanvasElement, box: Rect, sensitivity: number): SignatureImage | string {
  const bw = Math.max(1, Math.round(box[2] - box[0]));
  const bh = Math.max(1, Math.round(box[3] - box[1]));
  const scale = boxScale(bw, bh);
  const work = document.createElement("canvas");
  work.width = Math.max(1, Math.round(bw * scale));
  work.height = Math.max(1, Math.round(bh * scale));
  const ctx = work.getContext("2d", { willReadFrequently: true });
  if (!ctx) return t("Couldn't add the signature to this document.", "İmza bu belgeye eklenemedi.");
  ctx.drawImage(source, box[0], box[1], bw, bh, 0, 0, work.width, work.height);
  const pixels = ctx.getImageData(0, 0, work.width, work.height);
  const result = removeBackground(pixels, sensitivity);
  if (typeof result === "string") return result;
  const out = document.createElement("canvas");
  out.width = result.width;
  out.height = result.height;
  out.getContext("2d")!.putImageData(new ImageData(result.data, result.width, result.height), 0, 0);
  return canvasImage(out);
}

export interface SignatureDialogOptions {
  view?: DocumentController;
  page?: number;
  targets?: SignatureTarget[];
  initials?: boolean;
  fresh?: boolean;
  // Start in certificate mode (a cryptographic signature instead of an image).
  certificate?: boolean;
  // Storage-only mode: the image is handed back, not placed.
  onSave?: (image: SignatureImage) => void;
}

interface Props extends SignatureDialogOptions {
  close: () => void;
}

function SignatureDialog({ view, page = 1, targets = [], initials = false, fresh = false, certificate = false, onSave, close }: Props) {
  const storageOnly = !!onSave;
  const [mode, setMode] = useState<"visual" | "certificate">(certificate && !storageOnly ? "certificate" : "visual");
  const remembered = !initials && !fresh && !storageOnly ? rememberedSignature() : null;
  const [step, setStep] = useState<"add" | "place">(remembered ? "place" : "add");
  const [source, setSource] = useState<Source>("type");
  const [typed, setTyped] = useState("");
  const [drawn, setDrawn] = useState(false);
  const [photo, setPhoto] = useState<HTMLCanvasElement | null>(null);
  const [crop, setCrop] = useState<Rect | null>(null);
  const [sensitivity, setSensitivity] = useState(SENSITIVITY_DEFAULT);
  const [image, setImage] = useState<SignatureImage | null>(remembered);
  const [fromMemory, setFromMemory] = useState(!!remembered);
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const drawRef = useRef<HTMLCanvasElement>(null);
  const painting = useRef(false);
  const video = useRef<HTMLVideoElement>(null);
  const stream = useRef<MediaStream | null>(null);
  const opening = useRef(view?.opening);

  const stopCamera = () => {
    stream.current?.getTracks().forEach((track) => track.stop());
    stream.current = null;
  };
  useEffect(() => stopCamera, []);
  useEffect(() => {
    if (source !== "camera") stopCamera();
    // Typed and drawn signatures are remembered unless the user says otherwise.
    setRemember(source === "type" || source === "draw");
  }, [source]);

  // Background removal 80 ms after the box or the sensitivity last changed.
  useEffect(() => {
    if (!photo || !crop) return;
    const timer = setTimeout(() => {
      const result = cleanRegion(photo, crop, sensitivity);
      if (typeof result === "string") {
        setError(result);
        setImage(null);
      } else {
        setError(null);
        setImage(result);
        setFromMemory(false);
      }
    }, 80);
    return () => clearTimeout(timer);
  }, [photo, crop, sensitivity]);

  const takePhoto = (canvas: HTMLCanvasElement) => {
    stopCamera();
    setPhoto(canvas);
    setCrop([0, 0, canvas.width, canvas.height]);
  };

  const onFile = async (file: File | undefined) => {
    if (!file) return;
    setError(null);
    if (!["image/png", "image/jpeg", "image/webp"].includes(file.type)) return setError(t("Choose a PNG, JPEG, or WebP image.", "PNG, JPEG veya WebP görüntüsü seçin."));
    if (file.size >= MAX_PHOTO) return setError(t("Please use a photo smaller than 20 MB.", "Lütfen 20 MB'den küçük bir fotoğraf kullanın."));
    try {
      const bitmap = await createImageBitmap(file);
      const scale = photoScale(bitmap.width, bitmap.height);
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(bitmap.width * scale));
      canvas.height = Math.max(1, Math.round(bitmap.height * scale));
      canvas.getContext("2d")!.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      bitmap.close();
      takePhoto(canvas);
    } catch {
      setError(t("Choose a PNG, JPEG, or WebP image.", "PNG, JPEG veya WebP görüntüsü seçin."));
    }
  };

  const startCamera = async () => {
    setError(null);
    if (!navigator.mediaDevices?.getUserMedia) return setError(t("Camera isn't available. Upload a photo instead.", "Kamera kullanılamıyor. Bunun yerine bir fotoğraf yükleyin."));
    try {
      stream.current = await navigator.mediaDevices.getUserMedia({ video: { facingMode: "environment", width: { ideal: 1280 } }, audio: false });
    } catch (e) {
      return setError(t("Couldn't access the camera. Check your camera permissions or upload a photo. ", "Kameraya erişilemedi. Kamera izinlerini denetleyin veya bir fotoğraf yükleyin. ") + String((e as Error)?.message ?? e));
    }
    try {
      if (!video.current) throw new Error("no preview");
      video.current.srcObject = stream.current;
      await video.current.play();
    } catch {
      stopCamera();
      setError(t("Camera preview couldn't start. Try uploading a photo instead.", "Kamera önizlemesi başlatılamadı. Bunun yerine bir fotoğraf yüklemeyi deneyin."));
    }
  };

  const capture = () => {
    const v = video.current;
    if (!v || !v.videoWidth) return;
    const scale = photoScale(v.videoWidth, v.videoHeight);
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(v.videoWidth * scale);
    canvas.height = Math.round(v.videoHeight * scale);
    canvas.getContext("2d")!.drawImage(v, 0, 0, canvas.width, canvas.height);
    takePhoto(canvas);
  };

  // Typed and drawn signatures are their own canvas: ink over transparency.
  const saveMade = () => {
    setError(null);
    let canvas: HTMLCanvasElement | null = null;
    if (source === "type") {
      const text = typedText(typed, initials).trim();
      if (!text) return;
      canvas = document.createElement("canvas");
      canvas.width = 800;
      canvas.height = 180;
      const ctx = canvas.getContext("2d")!;
      ctx.fillStyle = MARK_INK;
      ctx.font = '72px "Geist Serif", Georgia, "DejaVu Serif", serif';
      ctx.fillText(text, 12, 120, 776);
    } else if (source === "draw") canvas = drawRef.current;
    if (!canvas) return;
    const made = canvasImage(canvas);
    setImage(made);
    setFromMemory(false);
    next(made);
  };

  const next = (made: SignatureImage | null = image) => {
    if (!made) return;
    if (storageOnly) {
      try {
        onSave!(made);
        close();
      } catch {
        setError(t("Couldn't save the signature. Try again.", "İmza kaydedilemedi. Yeniden deneyin."));
      }
      return;
    }
    setStep("place");
  };

  const pointer = (event: ReactPointerEvent<HTMLCanvasElement>, kind: "down" | "move" | "up") => {
    const canvas = drawRef.current;
    if (!canvas) return;
    const r = canvas.getBoundingClientRect();
    const x = ((event.clientX - r.left) * canvas.width) / Math.max(1, r.width);
    const y = ((event.clientY - r.top) * canvas.height) / Math.max(1, r.height);
    const ctx = canvas.getContext("2d")!;
    if (kind === "down") {
      painting.current = true;
      canvas.setPointerCapture?.(event.pointerId);
      ctx.strokeStyle = MARK_INK;
      ctx.lineWidth = 3;
      ctx.lineCap = "round";
      ctx.lineJoin = "round";
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(x + 0.01, y);
      ctx.stroke();
      setDrawn(true);
    } else if (kind === "move" && painting.current) {
      ctx.lineTo(x, y);
      ctx.stroke();
    } else if (kind === "up") painting.current = false;
  };
  const clearDrawing = () => {
    const canvas = drawRef.current;
    canvas?.getContext("2d")?.clearRect(0, 0, canvas.width, canvas.height);
    setDrawn(false);
  };

  const title = storageOnly ? (initials ? t("Initials", "Paraf") : t("Signature", "İmza")) : tt("Sign page {n}", "{n}. sayfayı imzala", { n: page });

  return (
    <div className="notice-dialog-backdrop" onKeyDown={(e) => e.key === "Escape" && close()}>
      <div className="notice-dialog signature-dialog" role="dialog" aria-modal="true" aria-label={title} dir="auto">
        <h2>{title}</h2>
        {!storageOnly && !initials ? (
          <div role="tablist" className="signature-modes">
            <button type="button" role="tab" aria-selected={mode === "visual"} onClick={() => setMode("visual")}>
              {t("Handwritten signature", "El yazısı imza")}
            </button>
            <button type="button" role="tab" aria-selected={mode === "certificate"} onClick={() => setMode("certificate")}>
              {t("Digital Certificate (X.509 / PAdES)", "Dijital sertifika (X.509 / PAdES)")}
            </button>
          </div>
        ) : null}
        {mode === "certificate" ? <CertificateMode view={view} page={page} targets={targets} close={close} /> : null}
        {mode === "certificate" ? null : !storageOnly ? (
          <ol className="signature-steps">
            <li aria-current={step === "add" ? "step" : undefined}>{t("Add signature", "İmza ekle")}</li>
            <li aria-current={step === "place" ? "step" : undefined}>{t("Place on page", "Sayfaya yerleştir")}</li>
          </ol>
        ) : null}
        {mode === "certificate" ? null : step === "add" ? (
          <div className="signature-make">
            <div role="tablist">
              {(
                [
                  ["type", t("Type", "Yaz")],
                  ["draw", t("Draw", "Çiz")],
                  ["image", t("Image", "Görüntü")],
                  ["camera", t("Camera", "Kamera")],
                ] as [Source, string][]
              ).map(([s, label]) => (
                <button key={s} type="button" role="tab" aria-selected={source === s} onClick={() => (setSource(s), setError(null), setPhoto(null), setCrop(null))}>
                  {label}
                </button>
              ))}
            </div>
            {source === "type" ? (
              <label>
                {initials ? t("Initials", "Paraf") : t("Signature", "İmza")}
                <input value={typed} maxLength={initials ? INITIALS_LIMIT : TYPE_LIMIT} onChange={(e) => setTyped(typedText(e.target.value, initials))} />
              </label>
            ) : null}
            {source === "draw" ? (
              <>
                <canvas ref={drawRef} className="signature-pad" width={600} height={200} aria-label={t("Draw", "Çiz")} onPointerDown={(e) => pointer(e, "down")} onPointerMove={(e) => pointer(e, "move")} onPointerUp={(e) => pointer(e, "up")} />
                <button type="button" onClick={clearDrawing}>
                  {t("Clear drawing", "Çizimi temizle")}
                </button>
              </>
            ) : null}
            {source === "image" || source === "camera" ? <p>{t("Sign white paper in dark ink, then take or upload a photo.", "Beyaz kâğıda koyu mürekkeple imzalayın, sonra fotoğrafını çekin veya yükleyin.")}</p> : null}
            {source === "image" && !photo ? <input type="file" accept="image/png,image/jpeg,image/webp" aria-label={t("Image", "Görüntü")} onChange={(e) => void onFile(e.target.files?.[0])} /> : null}
            {source === "camera" && !photo ? (
              <div className="signature-camera">
                <video ref={video} muted playsInline />
                <p>{t("Keep the paper flat and your signature inside the frame.", "Kâğıdı düz tutun ve imzanızı çerçevenin içinde tutun.")}</p>
                <button type="button" onClick={() => void startCamera()}>
                  {t("Camera", "Kamera")}
                </button>
                <button type="button" onClick={capture}>
                  {t("Capture paper", "Kâğıdı yakala")}
                </button>
                <button type="button" onClick={stopCamera}>
                  {t("Stop camera", "Kamerayı durdur")}
                </button>
              </div>
            ) : null}
            {photo && crop ? <CropBox photo={photo} crop={crop} onCrop={setCrop} /> : null}
            {photo ? (
              <label>
                {t("Ink sensitivity", "Mürekkep hassasiyeti")}
                <input type="range" min={SENSITIVITY_MIN} max={SENSITIVITY_MAX} value={sensitivity} onChange={(e) => setSensitivity(Number(e.target.value))} />
              </label>
            ) : null}
            {photo && image ? (
              <figure className="signature-preview">
                <img src={image.url} alt="" />
                <figcaption>{t("Background removed", "Arka plan kaldırıldı")}</figcaption>
              </figure>
            ) : null}
            {source === "type" || source === "draw" ? (
              <label>
                <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
                {t("Remember this signature", "Bu imzayı hatırla")} <small>{t("Only on this device. Forget it in Settings.", "Yalnızca bu cihazda. Ayarlar'dan unutun.")}</small>
              </label>
            ) : null}
            {error ? <p role="alert">{error}</p> : null}
            <div className="signature-buttons">
              {source === "type" || source === "draw" ? (
                <button type="button" className="primary" disabled={source === "type" ? !typed.trim() : !drawn} onClick={saveMade}>
                  {storageOnly ? t("Save", "Kaydet") : t("Save signature", "İmzayı kaydet")}
                </button>
              ) : (
                <button
                  type="button"
                  className="primary"
                  disabled={!photo}
                  onClick={() => {
                    if (!photo || !crop) return;
                    const result = cleanRegion(photo, crop, sensitivity);
                    if (typeof result === "string") return setError(result);
                    setImage(result);
                    next(result);
                  }}
                >
                  {storageOnly ? t("Save", "Kaydet") : t("Use this signature", "Bu imzayı kullan")}
                </button>
              )}
              <button type="button" onClick={close}>
                {t("Close", "Kapat")}
              </button>
            </div>
          </div>
        ) : view && image ? (
          <Placement
            view={view}
            page={page}
            image={image}
            fromMemory={fromMemory}
            targets={targets}
            initials={initials}
            remember={remember}
            opening={opening.current}
            back={() => setStep("add")}
            busy={busy}
            setBusy={setBusy}
            close={close}
          />
        ) : null}
        <p className="signature-note">{t("Processed on this device. Never uploaded.", "Bu cihazda işlenir. Asla yüklenmez.")}</p>
        <details hidden={mode === "certificate"}>
          <summary>{t("About signatures and saved copies", "İmzalar ve kaydedilen kopyalar hakkında")}</summary>
          <p>
            {t(
              "This adds a visual signature, not a digital certificate. Changes can affect existing digital signatures. Remembered signatures are stored unencrypted on this computer.",
              "Bu, dijital sertifika değil görsel bir imza ekler. Değişiklikler mevcut dijital imzaları etkileyebilir. Hatırlanan imzalar bu bilgisayarda şifrelenmeden saklanır.",
            )}{" "}
            {t("Use", "Geri almak için")} <kbd>Ctrl+Z</kbd> {t("to undo; Save copy exports the signed PDF.", "kullanın; Kopyayı kaydet imzalı PDF'yi dışa aktarır.")}
          </p>
        </details>
      </div>
    </div>
  );
}

// The photo with a box dragged around the signature.
function CropBox({ photo, crop, onCrop }: { photo: HTMLCanvasElement; crop: Rect; onCrop: (r: Rect) => void }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const from = useRef<[number, number] | null>(null);
  useEffect(() => {
    const c = ref.current;
    if (!c) return;
    c.width = photo.width;
    c.height = photo.height;
    const ctx = c.getContext("2d")!;
    ctx.drawImage(photo, 0, 0);
    ctx.strokeStyle = "#1a73e8";
    ctx.lineWidth = Math.max(2, photo.width / 300);
    ctx.strokeRect(crop[0], crop[1], crop[2] - crop[0], crop[3] - crop[1]);
  }, [photo, crop]);
  const at = (e: ReactPointerEvent<HTMLCanvasElement>): [number, number] => {
    const r = e.currentTarget.getBoundingClientRect();
    const x = ((e.clientX - r.left) * photo.width) / Math.max(1, r.width);
    const y = ((e.clientY - r.top) * photo.height) / Math.max(1, r.height);
    return [Math.min(photo.width, Math.max(0, x)), Math.min(photo.height, Math.max(0, y))];
  };
  return (
    <div className="signature-crop">
      <p>{t("Drag a box around the signature to remove paper edges and shadows.", "Kâğıt kenarlarını ve gölgeleri kaldırmak için imzanın etrafına bir kutu sürükleyin.")}</p>
      <canvas
        ref={ref}
        aria-label={t("Drag a box around the signature to remove paper edges and shadows.", "Kâğıt kenarlarını ve gölgeleri kaldırmak için imzanın etrafına bir kutu sürükleyin.")}
        onPointerDown={(e) => {
          from.current = at(e);
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerUp={(e) => {
          const a = from.current;
          from.current = null;
          if (!a) return;
          const b = at(e);
          const r: Rect = [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
          if (r[2] - r[0] >= 4 && r[3] - r[1] >= 4) onCrop(r);
        }}
      />
    </div>
  );
}

interface PlacementProps {
  view: DocumentController;
  page: number;
  image: SignatureImage;
  fromMemory: boolean;
  targets: SignatureTarget[];
  initials: boolean;
  remember: boolean;
  opening: number | undefined;
  back: () => void;
  busy: boolean;
  setBusy: (b: boolean) => void;
  close: () => void;
}

function Placement({ view, page, image, fromMemory, targets, initials, remember, opening, back, busy, setBusy, close }: PlacementProps) {
  const preview = usePagePreview(view, page);
  const { box, error: previewError, frame } = preview;
  const [error, setError] = useState<string | null>(null);
  const [target, setTarget] = useState<string>(targets[0]?.id ?? "manual");
  const aspect = image.width / image.height;
  const width = initials ? 80 : 150;
  const [rect, setRect] = useState<Rect | null>(null);
  const [done, setDone] = useState<string | null>(null);

  // The chosen target or the page's centre gives the first position.
  useEffect(() => {
    if (!box) return;
    const chosen = targets.find((x) => x.id === target);
    if (chosen) setRect(fitInto(chosen.rect, aspect));
    else setRect((r) => r ?? placeAt([(box[0] + box[2]) / 2, (box[1] + box[3]) / 2], width, aspect, box));
  }, [box, target, targets, aspect, width]);

  const moveTo = (point: [number, number]) => {
    if (!box) return;
    setTarget("manual");
    setRect(placeAt(point, rect ? rect[2] - rect[0] : width, aspect, box));
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (!rect || !box) return;
    const cx = (rect[0] + rect[2]) / 2;
    const cy = (rect[1] + rect[3]) / 2;
    const d = KEY_STEPS[e.key];
    if (!d) return;
    e.preventDefault();
    moveTo([cx + d[0], cy + d[1]]);
  };

  const approve = async () => {
    if (!rect || busy) return;
    setError(null);
    if (view.opening !== opening || !view.doc) return setError(t("The document changed. Open Sign again.", "Belge değişti. İmzala'yı yeniden açın."));
    setBusy(true);
    try {
      view.viewer.goToPage(page);
      await view.marks.placeImage(await dataUrlBlob(image.url), page - 1, { rect }, "Handwritten signature", {
        notReady: t("The page isn't ready for signatures. Please try again.", "Sayfa imza için hazır değil. Lütfen yeniden deneyin."),
        failed: t("Couldn't add the signature to this document.", "İmza bu belgeye eklenemedi."),
      });
    } catch (e) {
      setBusy(false);
      return setError(String((e as Error)?.message ?? "") || t("Couldn't add the signature to this document.", "İmza bu belgeye eklenemedi."));
    }
    setBusy(false);
    view.marks.say(t("Signature added. Ctrl+Z to undo; Save copy to export.", "İmza eklendi. Geri almak için Ctrl+Z; dışa aktarmak için Kopyayı kaydet."));
    if (remember) {
      try {
        rememberSignature(image, initials);
      } catch {
        return setDone(t("Signature added, but couldn't remember it on this device. Close to continue.", "İmza eklendi, ancak bu cihazda hatırlanamadı. Devam etmek için kapatın."));
      }
    }
    close();
  };

  const hint = target !== "manual" ? t("Signature field or line detected. Check the suggested position.", "İmza alanı veya çizgisi algılandı. Önerilen konumu kontrol edin.") : rect ? t("Drag to move; use arrow keys to adjust.", "Taşımak için sürükleyin; ayarlamak için ok tuşlarını kullanın.") : t("Click the page to place your signature, or focus it and press Enter.", "İmzanızı yerleştirmek için sayfaya tıklayın veya odaklayıp Enter'a basın.");

  return (
    <div className="signature-place">
      <figure className="signature-preview">
        <img src={image.url} alt="" />
        <figcaption>{fromMemory ? t("Saved on this device", "Bu cihazda kayıtlı") : t("Background removed", "Arka plan kaldırıldı")}</figcaption>
      </figure>
      <label>
        {t("Placement", "Yerleşim")}
        <select value={target} onChange={(e) => setTarget(e.target.value)}>
          {targets.map((x) => (
            <option key={x.id} value={x.id}>
              {x.label}
            </option>
          ))}
          <option value="manual">{t("Choose a position on this page", "Bu sayfada bir konum seçin")}</option>
        </select>
      </label>
      <p>{hint}</p>
      {previewError ? <p role="alert">{previewError}</p> : null}
      <PreviewSurface preview={preview} onKey={onKey} moveTo={moveTo}>
        {rect && box ? (
          <img
            className="signature-ghost"
            src={image.url}
            alt=""
            data-rect={rect.map((v) => v.toFixed(2)).join(",")}
            style={frame(rect)}
          />
        ) : null}
      </PreviewSurface>
      {error || done ? <p role="alert">{error ?? done}</p> : null}
      <p>{t("Nothing is added until you approve.", "Onaylayana kadar hiçbir şey eklenmez.")}</p>
      <div className="signature-buttons">
        {!done ? (
          <button type="button" className="primary" disabled={!rect || busy} onClick={() => void approve()}>
            {t("Approve and add signature", "Onayla ve imzayı ekle")}
          </button>
        ) : null}
        <button type="button" onClick={back}>
          {t("Add signature", "İmza ekle")}
        </button>
        <button type="button" onClick={close}>
          {t("Close", "Kapat")}
        </button>
      </div>
    </div>
  );
}

export function openSignatureDialog(options: SignatureDialogOptions): Promise<void> {
  return openModal<void>((close) => (
    <LanguageProvider>
      <SignatureDialog {...options} close={() => close()} />
    </LanguageProvider>
  ));
}
