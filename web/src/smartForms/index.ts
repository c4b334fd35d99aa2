// The smart-forms module: templates, facts and learning. No page or engine dependencies, so
// the main page and the PDF worker load the same code.
export * from "./types";
export { evaluateTemplateAst, formatCurrencyText, formatDateMask, parseAmount, parseDate, validateTemplateExpression } from "./expressions";
export { buildFillResult, createFactPacket, parseBatchTableText, validateTemplate, verifyFormTemplate } from "./templates";
export {
  CANONICAL_FACTS,
  batchFillFormWithTemplate,
  extractFactsFromDocuments,
  fillFormWithTemplate,
  indexSupportingDocuments,
  isSecondaryPersonLabel,
  matchSynonym,
  normaliseFactValue,
  readFactFromLine,
  readFactValue,
} from "./facts";
export { canonicalFactFor, fieldRuleFor, humanLabelFor, learnFormTemplate, lineKeyRange, synonymsFor } from "./learning";
