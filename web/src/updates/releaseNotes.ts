// The release notes the page carries, newest first. English and Turkish texts; the other
// interface languages show the English ones.
export type NotesLanguage = "en" | "tr" | "de" | "fr" | "es" | "pt" | "zh-Hans" | "ja" | "ar" | "ru";
type PerLanguage<T> = Partial<Record<NotesLanguage, T>> & { en: T };

export interface ReleaseEntry {
  version: string;
  date: string;
  notes?: PerLanguage<string[]>;
  highlights?: PerLanguage<{ title: string; text: string }[]>;
  improvements?: PerLanguage<string>;
}

const n = (en: string[], tr: string[]) => ({ en, tr });

export const RELEASE_NOTES: readonly ReleaseEntry[] = [
  {
    version: "2.1.17",
    date: "2026-12-21",
    notes: n(
      ["Tarvik tells you when a new version is out: download it when you're ready, or turn the checks off in Settings.", "Send feedback from the More menu or the library, and see your version under About."],
      ["Tarvik yeni bir sürüm çıktığında size haber verir: hazır olduğunuzda indirin ya da denetimleri Ayarlar'dan kapatın.", "Diğer menüsünden veya kitaplıktan geri bildirim gönderin, sürümünüzü Hakkında bölümünde görün."],
    ),
  },
  {
    version: "2.1.16",
    date: "2026-12-14",
    notes: n(
      ["Print with a preview of every sheet, several pages per sheet, and the printer's own options."],
      ["Her yaprağın önizlemesiyle, yaprak başına birkaç sayfayla ve yazıcının kendi seçenekleriyle yazdırın."],
    ),
  },
  {
    version: "2.1.15",
    date: "2026-12-07",
    notes: n(
      ["Zotero: cite the open paper, save a PDF to your Zotero library, or open one from it."],
      ["Zotero: açık makaleye atıf yapın, bir PDF'i Zotero kitaplığınıza kaydedin veya oradan birini açın."],
    ),
  },
  {
    version: "2.1.14",
    date: "2026-11-30",
    notes: n(["Organise pages: move, rotate, delete and extract pages, with undo."], ["Sayfaları düzenleyin: sayfaları taşıyın, döndürün, silin ve ayıklayın; geri alabilirsiniz."]),
  },
  {
    version: "2.1.13",
    date: "2026-11-23",
    notes: n(["Run one set of steps over many PDFs at once and save the results as a ZIP file."], ["Tek bir adım dizisini aynı anda birçok PDF'e uygulayın ve sonuçları ZIP dosyası olarak kaydedin."]),
  },
  {
    version: "2.1.12",
    date: "2026-11-16",
    notes: n(["Protect a PDF with a password, or save a smaller compressed copy beside it."], ["Bir PDF'i parolayla koruyun veya yanına sıkıştırılmış daha küçük bir kopya kaydedin."]),
  },
  {
    version: "2.1.11",
    date: "2026-11-09",
    notes: n(["Place images as stamps through Add image in the page's context menu."], ["Sayfanın bağlam menüsündeki Görsel ekle ile görselleri damga olarak yerleştirin."]),
  },
  {
    version: "2.1.10",
    date: "2026-11-02",
    notes: n(["Draw shapes and place stamps; they are saved into the PDF with your other marks."], ["Şekiller çizin ve damgalar yerleştirin; diğer işaretlerinizle birlikte PDF'e kaydedilirler."]),
  },
  {
    version: "2.1.9",
    date: "2026-10-26",
    notes: n(["The library collects the marks of several PDFs in one list."], ["Kitaplık, birkaç PDF'in işaretlerini tek bir listede toplar."]),
  },
  {
    version: "2.1.8",
    date: "2026-10-19",
    notes: n(["Keep notes of a document in the Notes pane."], ["Bir belgenin notlarını Notlar bölmesinde tutun."]),
  },
  {
    version: "2.1.7",
    date: "2026-10-12",
    notes: n(["The Comments panel filters, searches and answers comments, and copies them as Markdown."], ["Yorumlar paneli yorumları filtreler, arar, yanıtlar ve Markdown olarak kopyalar."]),
  },
  {
    version: "2.1.6",
    date: "2026-10-05",
    notes: n(["Comments already in a PDF open as pins you can answer."], ["Bir PDF'te zaten bulunan yorumlar yanıtlayabileceğiniz iğneler olarak açılır."]),
  },
  {
    version: "2.1.5",
    date: "2026-09-28",
    notes: n(["Text boxes and comment pins on the annotate bar."], ["Açıklama çubuğunda metin kutuları ve yorum iğneleri."]),
  },
  {
    version: "2.1.4",
    date: "2026-09-21",
    notes: n(["Draw freehand ink on any page."], ["Herhangi bir sayfaya serbest elle mürekkep çizin."]),
  },
  {
    version: "2.1.3",
    date: "2026-09-14",
    notes: n(["Highlight, underline and strike out selected text."], ["Seçili metni vurgulayın, altını çizin ve üstünü çizin."]),
  },
  {
    version: "2.1.2",
    date: "2026-09-07",
    notes: n(["Find in the document shows every match on the page and in the page list."], ["Belgede bul, her eşleşmeyi sayfada ve sayfa listesinde gösterir."]),
  },
  {
    version: "2.1.1",
    date: "2026-08-31",
    notes: n(["Present a document full screen."], ["Bir belgeyi tam ekran sunun."]),
  },
  {
    version: "2.1.0",
    date: "2026-08-24",
    highlights: {
      en: [
        { title: "Side by side", text: "Open two documents next to each other or one above the other, with synchronised scrolling." },
        { title: "Ten languages", text: "Choose the interface language in Settings, or let Tarvik follow your system." },
      ],
      tr: [
        { title: "Yan yana", text: "İki belgeyi yan yana veya üst üste açın; kaydırma eşitlenebilir." },
        { title: "On dil", text: "Arayüz dilini Ayarlar'dan seçin ya da Tarvik'in sisteminizi izlemesine izin verin." },
      ],
    },
    improvements: { en: "Smoother zooming and page turning.", tr: "Daha akıcı yakınlaştırma ve sayfa çevirme." },
  },
  {
    version: "2.0.1",
    date: "2026-08-10",
    notes: n(["Reading appearance: light, dark panels with a white page, or fully dark."], ["Okuma görünümü: açık, beyaz sayfalı koyu paneller veya tamamen koyu."]),
  },
  {
    version: "2.0.0",
    date: "2026-07-27",
    highlights: {
      en: [
        { title: "Save in place", text: "Save back into the file you opened; the version on disk is kept as a recovery snapshot first." },
        { title: "Library search", text: "Search inside every PDF of your library." },
      ],
      tr: [
        { title: "Yerinde kaydet", text: "Açtığınız dosyanın üzerine kaydedin; diskteki sürüm önce bir kurtarma anlık görüntüsü olarak saklanır." },
        { title: "Kitaplıkta arama", text: "Kitaplığınızdaki her PDF'in içinde arayın." },
      ],
    },
    improvements: { en: "Documents open in tabs and come back at the next start.", tr: "Belgeler sekmelerde açılır ve bir sonraki başlangıçta geri gelir." },
  },
  {
    version: "1.12.0",
    date: "2026-07-06",
    notes: n(["Open a PDF from a link."], ["Bir PDF'i bağlantıdan açın."]),
  },
  {
    version: "1.11.15",
    date: "2026-06-22",
    notes: n(["Bookmarks and the document outline in the left bar."], ["Sol çubukta yer imleri ve belge ana hattı."]),
  },
  {
    version: "1.11.14",
    date: "2026-06-08",
    notes: n(["Drop a PDF anywhere on the window to open it."], ["Açmak için bir PDF'i pencerenin herhangi bir yerine bırakın."]),
  },
];
