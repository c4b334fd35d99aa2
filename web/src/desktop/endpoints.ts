// Addresses of the maker's own web service that the page opens or posts to.
export const DOWNLOAD_PAGE = "https://tarvik.app/pdf/download/";
export const FEEDBACK_ADDRESSES = [
  "https://api.tarvik.app/v1/feedback",
  "https://feedback.tarvik.app/v1/feedback",
  "https://api.tarvikpdf.com/v1/feedback",
] as const;
export const WINDOWS_PRINTER_SETTINGS = "ms-settings:printers";
export const MACOS_PRINTER_SETTINGS = "x-apple.systempreferences:com.apple.Print-Scanner-Settings.extension";
