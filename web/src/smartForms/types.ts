// The shapes of form templates, fact records, fill results and supporting documents.

export type FactType = "string" | "date" | "ssn" | "ein" | "email" | "phone" | "currency" | "boolean";
export type FactEntity = "applicant" | "organization" | "employer" | "tax" | "bank" | "secondary";

export interface FactDefinition {
  id: string;
  label: string;
  entity: FactEntity;
  type: FactType;
  highStakes: boolean;
  synonyms: string[];
}

export interface FieldRule {
  pdfFieldName: string;
  label: string;
  fieldType: string;
  category: "direct" | "calculated";
  highStakes: boolean;
  requiredFacts: string[];
  expr: unknown;
  ruleCitation: string;
}

export interface TemplateVerification {
  passed: boolean;
  casesTested: number;
  rulesVerified: number;
  filledInFullSyntheticCase: number;
  warnings: string[];
}

export interface FormTemplate {
  schemaVersion: number;
  templateId: string;
  title: string;
  createdAt: string;
  userNote: string;
  facts: FactDefinition[];
  fields: FieldRule[];
  verification?: TemplateVerification;
}

export interface Citation {
  docId: string;
  fileName: string;
  page: number;
  lineNumber: number;
  quote: string;
  bbox: number[] | null;
  tableHeader?: string;
  tableRow?: number;
  tableColumn?: number;
}

export interface FactRecord {
  id: string;
  label: string;
  type: string;
  highStakes: boolean;
  status: "found" | "missing" | "conflict";
  value: string | boolean | null;
  citations: Citation[];
  conflictValues?: string[];
  reason: string;
}

export interface FactPacket {
  schemaVersion: 1;
  packetId: string;
  label: string;
  createdAt: string;
  facts: FactRecord[];
}

export interface FactConflict {
  factId: string;
  conflictValues: string[];
  reason: string;
}

export interface ExpressionContext {
  factsById: Record<string, unknown>;
  fieldValuesByName: Record<string, unknown>;
  trace: string[];
  usedFacts: string[];
  conflicts: FactConflict[];
  missing: string[];
}

export interface AuditEntry {
  pdfFieldName: string;
  label: string;
  bucket: "from_documents" | "worked_out" | "flagged";
  flagType?: "conflict" | "missing" | "high_stakes_review";
  status: "filled" | "blank_conflict" | "blank_missing";
  value: string | boolean;
  highStakes: boolean;
  ruleCitation: string;
  calculationTrace?: string | null;
  explanation: string;
  citations: Citation[];
}

export interface FillBuckets {
  fromDocuments: AuditEntry[];
  workedOut: AuditEntry[];
  flagged: AuditEntry[];
}

export interface FillResult {
  values: Record<string, string | boolean>;
  auditByField: Record<string, AuditEntry>;
  buckets: FillBuckets;
  factPacket?: FactPacket;
}

export interface TableCell {
  header: string;
  value: string;
  row: number;
  column: number;
}

export interface SupportingLine {
  text: string;
  bbox?: unknown;
}

export interface SupportingDocument {
  id?: string;
  fileName?: string;
  name?: string;
  tableCells?: TableCell[];
  pages?: { page?: number; lines?: (SupportingLine | string)[]; text?: string }[];
  text?: string;
}

export interface IndexedLine {
  docId: string;
  fileName: string;
  page: number;
  lineNumber: number;
  text: string;
  bbox: number[] | null;
  tableHeader?: string;
  tableValue?: string;
  tableRow?: number;
  tableColumn?: number;
}

export interface BatchRow {
  rowIndex: number;
  rowName: string;
  document: { id: string; fileName: string; tableCells: TableCell[] };
}

export type AiComplete = (prompt: string) => Promise<string>;
