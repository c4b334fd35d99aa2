// Storage failures as the user reads them: one sentence, announced to the document views on the
// page event "quenlowpdf:storage-error" and returned as the error.
import { t } from "../i18n/i18n";
import { emitPageEvent } from "../shell/pageEvents";

export type StorageAction =
  | "read the library"
  | "read this library PDF"
  | "save this PDF in the library"
  | "rename this PDF in the library"
  | "update this PDF in the library"
  | "categorize this PDF in the library"
  | "separate this PDF's saved workspace"
  | "save a PDF larger than 300 MB"
  | "save your PDF changes"
  | "save the reading position"
  | "clear the library"
  | "remove this library PDF"
  | "save the imported notes and conversation"
  | "save your notes"
  | "read this conversation"
  | "save this conversation";

export const STORAGE_ERROR_EVENT = "quenlowpdf:storage-error";

// The sentence of each action, in English and Turkish.
function actionSentence(action: StorageAction): string {
  switch (action) {
    case "read the library":
      return t("Couldn't read the library on this device. Save a PDF copy to a folder before closing.", "Kitaplık bu cihazda okunamadı. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "read this library PDF":
      return t("Couldn't read this library PDF on this device. Save a PDF copy to a folder before closing.", "Bu kitaplık PDF'i bu cihazda okunamadı. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "save this PDF in the library":
      return t("Couldn't save this PDF in the library on this device. Save a PDF copy to a folder before closing.", "Bu PDF bu cihazdaki kitaplığa kaydedilemedi. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "rename this PDF in the library":
      return t("Couldn't rename this PDF in the library on this device. Save a PDF copy to a folder before closing.", "Bu PDF bu cihazdaki kitaplıkta yeniden adlandırılamadı. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "update this PDF in the library":
      return t("Couldn't update this PDF in the library on this device. Save a PDF copy to a folder before closing.", "Bu PDF bu cihazdaki kitaplıkta güncellenemedi. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "categorize this PDF in the library":
      return t("Couldn't categorize this PDF in the library on this device. Save a PDF copy to a folder before closing.", "Bu PDF bu cihazdaki kitaplıkta kategorilere ayrılamadı. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "separate this PDF's saved workspace":
      return t("Couldn't separate this PDF's saved workspace on this device. Save a PDF copy to a folder before closing.", "Bu PDF'in kayıtlı çalışma alanı bu cihazda ayrılamadı. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "save a PDF larger than 300 MB":
      return t("Couldn't save a PDF larger than 300 MB on this device. Save a PDF copy to a folder before closing.", "300 MB'tan büyük bir PDF bu cihaza kaydedilemedi. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "save your PDF changes":
      return t("Couldn't save your PDF changes on this device. Save a PDF copy to a folder before closing.", "PDF değişiklikleriniz bu cihaza kaydedilemedi. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "save the reading position":
      return t("Couldn't save the reading position on this device. Save a PDF copy to a folder before closing.", "Okuma konumu bu cihaza kaydedilemedi. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "clear the library":
      return t("Couldn't clear the library on this device. Save a PDF copy to a folder before closing.", "Kitaplık bu cihazda temizlenemedi. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "remove this library PDF":
      return t("Couldn't remove this library PDF on this device. Save a PDF copy to a folder before closing.", "Bu kitaplık PDF'i bu cihazdan kaldırılamadı. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "save the imported notes and conversation":
      return t("Couldn't save the imported notes and conversation on this device. Save a PDF copy to a folder before closing.", "İçe aktarılan notlar ve sohbet bu cihaza kaydedilemedi. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "save your notes":
      return t("Couldn't save your notes on this device. Save a PDF copy to a folder before closing.", "Notlarınız bu cihaza kaydedilemedi. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "read this conversation":
      return t("Couldn't read this conversation on this device. Save a PDF copy to a folder before closing.", "Bu sohbet bu cihazda okunamadı. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
    case "save this conversation":
      return t("Couldn't save this conversation on this device. Save a PDF copy to a folder before closing.", "Bu sohbet bu cihaza kaydedilemedi. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.");
  }
}

export function isQuotaError(error: unknown): boolean {
  if (!error || typeof error !== "object") return false;
  const name = (error as { name?: unknown }).name;
  if (name === "QuotaExceededError") return true;
  const inner = (error as { inner?: unknown; cause?: unknown }).cause;
  return inner ? isQuotaError(inner) : false;
}

export class StorageFailure extends Error {
  constructor(
    message: string,
    readonly action: StorageAction,
    readonly cause?: unknown,
  ) {
    super(message);
  }
}

// The failure report: the sentence, announced and returned.
export function reportStorageFailure(action: StorageAction, error: unknown): StorageFailure {
  if (error instanceof StorageFailure) {
    emitPageEvent(STORAGE_ERROR_EVENT, error.message);
    return error;
  }
  const sentence = isQuotaError(error)
    ? t("Tarvik's local storage is full. Save a PDF copy to a folder before closing.", "Tarvik'in yerel depolama alanı dolu. Kapatmadan önce bir PDF kopyasını bir klasöre kaydedin.")
    : actionSentence(action);
  emitPageEvent(STORAGE_ERROR_EVENT, sentence);
  return new StorageFailure(sentence, action, error);
}
