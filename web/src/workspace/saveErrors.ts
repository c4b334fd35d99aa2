// Native save sentences as Turkish readers see them in the save error choice.
import { currentLanguage, t } from "../i18n/i18n";
import { choose } from "../shell/dialogs";

const TURKISH: Record<string, string> = {
  "Missing file handle.": "Dosya tanıtıcısı eksik.",
  "Missing expected file version.": "Beklenen dosya sürümü eksik.",
  "Expected a PDF no larger than 300 MB.": "300 MB'tan büyük olmayan bir PDF bekleniyordu.",
  "This PDF is larger than 300 MB.": "Bu PDF 300 MB'tan büyük.",
  "Couldn't read the saved file handles.": "Kayıtlı dosya tanıtıcıları okunamadı.",
  "The original file handle is unavailable. Use Save as….": "Özgün dosya tanıtıcısı kullanılamıyor. Farklı kaydet'i kullanın.",
  "The original file path has changed. Reopen it or use Save as….": "Özgün dosya yolu değişti. Dosyayı yeniden açın veya Farklı kaydet'i kullanın.",
  "This file is gone or cannot be read. Use Save as….": "Bu dosya yok veya okunamıyor. Farklı kaydet'i kullanın.",
  "This file is read-only. Use Save as….": "Bu dosya salt okunur. Farklı kaydet'i kullanın.",
  "This file has no folder.": "Bu dosyanın klasörü yok.",
  "This folder doesn't support safe replacement. Use Save as… to save to a new file.":
    "Bu klasör güvenli değiştirmeyi desteklemiyor. Yeni bir dosyaya kaydetmek için Farklı kaydet'i kullanın.",
  "This file changed while saving. Save again to review the conflict.":
    "Bu dosya kaydedilirken değişti. Çakışmayı incelemek için yeniden kaydedin.",
  "The file changed during replacement. A copy of the previous file remains in the same folder.":
    "Dosya değiştirilirken değişti. Önceki dosyanın bir kopyası aynı klasörde duruyor.",
  "Couldn't open the destination for safe replacement. Choose a new file name.":
    "Hedef güvenli değiştirme için açılamadı. Yeni bir dosya adı seçin.",
};

// The page's own sentences are translated already; a native sentence gets the table, and any
// other the general Turkish sentence.
export function saveSentenceForUser(sentence: string, ownSentences: Set<string>): string {
  if (currentLanguage() !== "tr" || ownSentences.has(sentence)) return sentence;
  return TURKISH[sentence] ?? "Dosya kaydedilemedi. Farklı kaydet'i kullanın.";
}

// The error choice: only "Save as…" continues.
export async function offerSaveAs(sentence: string): Promise<boolean> {
  const answer = await choose(sentence, {
    cancel: t("Cancel", "İptal"),
    secondary: t("Keep editing", "Düzenlemeye devam et"),
    primary: t("Save as…", "Farklı kaydet…"),
  });
  return answer === "primary";
}
